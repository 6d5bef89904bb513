// The journal never writes through a symbolic link: on operating-system
// files, a journal whose record names "link.bin", a link in the database
// folder to a file outside it, is refused with the journal's error 100 by
// the opener that would replay it and by a checkpoint that would flush it,
// and the file outside keeps its bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/local/files/zqbjournal.h"
#include "tests/engine/local/files/zqbjournaltest.h"
#include "tests/support/zqbreadfile.h"

namespace zqbjournallink_test {

using namespace zqbjournaltest;
using zqblocaltest::ErrorCodeOf;
using zqblocaltest::TScratchFolder;
using zqblocaltest::TSharedOSFileManager;
using zqblocaltest::U8;

namespace {

// What a test throws at a sync point to stand for a writer that dies there.
struct TDied {};
std::string GDieAt;
void DieHook(const char* Name) {
  if (GDieAt == Name) throw TDied();
}

std::vector<uint8_t> ReadBytes(const std::string& Name) {
  return zqbtest::ReadFileBytes<uint8_t>(Name);
}
void WriteBytes(const std::string& Name, const std::vector<uint8_t>& Bytes) {
  std::ofstream out(Name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), std::streamsize(Bytes.size()));
}

class JournalLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = Folder.Path() + u"/";
    Journal = U8(Path) + "ZQBDatabase.ZQBJnl";
    Victim = U8(Outside.Path()) + "/victim.bin";
    WriteBytes(Victim, std::vector<uint8_t>(20000, 0x5A));
    SetJournalSyncPointHook(DieHook);
  }
  void TearDown() override {
    GDieAt.clear();
    SetJournalSyncPointHook(nullptr);
  }

  // Three commits into T1, then a fourth whose writer dies once its record
  // is in the journal (Undone) or that ends with its done mark; answers the
  // offset of that record.
  int64_t Commits(bool Undone) {
    TSharedOSFileManager files;
    TJournalTable t1(files, Settings, Path, u"T1", true);
    TModel model(1);
    for (int32_t k = 1; k <= 3; ++k) RunCommit(k, model, {&t1});
    const int64_t start = int64_t(std::filesystem::file_size(Journal));
    if (Undone) {
      GDieAt = "journal:appended";
      EXPECT_THROW(RunCommit(4, model, {&t1}), TDied);
      GDieAt.clear();
    } else {
      RunCommit(4, model, {&t1});
    }
    return start;
  }

  // The record at Offset names link.bin instead of its first file; a done
  // mark after it stays after it.
  void PlantLink(int64_t Offset, bool Done) {
    std::vector<uint8_t> j = ReadBytes(Journal);
    std::vector<uint8_t> done;
    if (Done) done.assign(j.end() - 24, j.end());
    RenameJournaledFile(j, Offset, 0, u"link.bin");
    j.insert(j.end(), done.begin(), done.end());
    WriteBytes(Journal, j);
    std::filesystem::create_symlink(Victim, U8(Path) + "link.bin");
  }

  void ExpectJournalError(const std::u16string& Message) {
    EXPECT_NE(Message.find(u"The journal names the file link.bin, which is a symbolic link"),
              std::u16string::npos)
        << U8(Message);
    EXPECT_NE(Message.find(u"ZQBDatabase.ZQBJnl"), std::u16string::npos) << U8(Message);
  }

  TScratchFolder Folder, Outside;
  std::u16string Path;
  std::string Journal, Victim;
  TZQBEngineManagerSettings Settings;
};

// A writer died with its record in the journal; the next opener would write
// it again (to the link's target) and is refused instead, as is every later
// opener: nothing is replayed, neither the file outside nor the journal
// changes.
TEST_F(JournalLinkTest, AnOpenerRefusesARecordNamingALinkAndWritesNothing) {
  const int64_t record = Commits(true);
  PlantLink(record, false);
  const std::vector<uint8_t> victim = ReadBytes(Victim);
  const std::vector<uint8_t> journal = ReadBytes(Journal);
  for (int32_t attempt = 0; attempt < 2; ++attempt) {
    TSharedOSFileManager files;
    TJournaledIndexTable table(files, Settings);
    table.Path = Path;
    table.Name = u"T1";
    TZQBRowsetManager rows(&table);
    table.Files = {&rows};
    std::u16string message;
    EXPECT_EQ(ErrorCodeOf([&] { rows.Open(); }, &message), 100);
    ExpectJournalError(message);
    table.Files.clear();
  }
  EXPECT_EQ(ReadBytes(Victim), victim);
  EXPECT_EQ(ReadBytes(Journal), journal);
  EXPECT_TRUE(std::filesystem::is_symlink(U8(Path) + "link.bin"));
}

// Every record is done, and another user holds the journal (so the opener
// replays none of them): the opener reads the table, and its checkpoint,
// which would flush every file the journal names, is refused.
TEST_F(JournalLinkTest, ACheckpointRefusesAJournalNamingALink) {
  TSharedOSFileManager holderFiles;
  // The holder's table is another one: it keeps a slot of the journal.
  TJournalTable holder(holderFiles, Settings, Path, u"T2", true);
  const int64_t record = Commits(false);
  PlantLink(record, true);
  const std::vector<uint8_t> victim = ReadBytes(Victim);
  TSharedOSFileManager files;
  TJournalTable t1(files, Settings, Path, u"T1", false);
  TZQBJournal* journal = t1.Rows->Journal();
  ASSERT_NE(journal, nullptr);
  EXPECT_EQ(journal->Recovered(), 0);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { journal->CheckpointNow(); }, &message), 100);
  ExpectJournalError(message);
  EXPECT_EQ(ReadBytes(Victim), victim);
}

}  // namespace

}  // namespace zqbjournallink_test
