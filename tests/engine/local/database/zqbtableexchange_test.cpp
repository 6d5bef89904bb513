// A table whose file exchange (ALTER TABLE) was cut short by a killed
// process: the next open undoes it from the backup copies or finishes it,
// from what the files' headers say, and never makes new empty files in
// place of a set that is only partly there. The states are made by hand on
// real files: a rebuilt file carries another checksum than the catalogue,
// a file not rebuilt keeps the checksum its backup copies carry.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/engine/local/database/zqblocaldbtxworld.h"

namespace {

using namespace zqblocaldbtest;

class TableFileExchange : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  TDatabaseSession First{World};

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  void SetUp() override {
    Db().Open(ltShared);
    AddTables(Db(), {{u"T", 1}});
    InsertRows(Db(), u"T", {1, 2, 3, 4, 5});
    CheckSum = FindTable(Db(), u"T")->CheckSum();
    // Every file closed and the journal checkpointed: the states below are
    // made on the files alone.
    Db().Close(false);
  }
  std::string Path(const std::string& File) { return Native(World.DatabasePath()) + "/" + File; }
  bool Exists(const std::string& File) { return std::filesystem::exists(Path(File)); }
  void Copy(const std::string& From, const std::string& To) {
    std::filesystem::copy_file(Path(From), Path(To),
                               std::filesystem::copy_options::overwrite_existing);
  }
  void Rename(const std::string& From, const std::string& To) {
    std::filesystem::rename(Path(From), Path(To));
  }
  // The header's checksum is its first four bytes (little-endian).
  uint32_t HeaderCheckSum(const std::string& File) {
    const std::vector<char> bytes = FileBytes(Path(File));
    uint32_t value = 0;
    if (bytes.size() >= 4) std::memcpy(&value, bytes.data(), 4);
    return value;
  }
  void SetHeaderCheckSum(const std::string& File, uint32_t Value) {
    std::fstream file(Path(File), std::ios::in | std::ios::out | std::ios::binary);
    file.write(reinterpret_cast<const char*>(&Value), 4);
  }
  // Warnings of a mended exchange.
  static int Mended(const TSessionDouble& Session) {
    int n = 0;
    for (const TLoggedEvent& e : Session.Events)
      n += e.Category == 1 && zqblocktest::U8(e.Text).find("interrupted") != std::string::npos;
    return n;
  }
  int Warnings() { return Mended(First.Session); }

  uint32_t CheckSum = 0;
};

// Killed after the rows file was exchanged and the index file backed up:
// the catalogue holds the old definition, so both old files come back.
TEST_F(TableFileExchange, AnExchangeCutShortBeforeTheCatalogueIsUndone) {
  Copy("T.ZQBTbl", "T.ZQBTbl.Old");
  SetHeaderCheckSum("T.ZQBTbl", CheckSum ^ 0x5A5A5A5Au);
  Rename("T.ZQBIdx", "T.ZQBIdx.Old");
  Db().Open(ltShared);
  EXPECT_EQ(RowCount(Db(), u"T"), 5);
  EXPECT_EQ(HeaderCheckSum("T.ZQBTbl"), CheckSum);
  EXPECT_TRUE(Exists("T.ZQBIdx"));
  EXPECT_FALSE(Exists("T.ZQBTbl.Old"));
  EXPECT_FALSE(Exists("T.ZQBIdx.Old"));
  EXPECT_EQ(Warnings(), 1);
  InsertRows(Db(), u"T", {6});
  EXPECT_EQ(RowCount(Db(), u"T"), 6);
}

// Killed after the catalogue was written: the rebuilt index matches it and
// keeps its predecessor as a backup copy; the rows file, not rebuilt, still
// carries the previous checksum and takes the catalogue's.
TEST_F(TableFileExchange, AnExchangeCutShortAfterTheCatalogueIsFinished) {
  const uint32_t previous = CheckSum ^ 0x00FF00FFu;
  Copy("T.ZQBIdx", "T.ZQBIdx.Old");
  SetHeaderCheckSum("T.ZQBIdx.Old", previous);
  SetHeaderCheckSum("T.ZQBTbl", previous);
  Db().Open(ltShared);
  EXPECT_EQ(RowCount(Db(), u"T"), 5);
  EXPECT_EQ(HeaderCheckSum("T.ZQBTbl"), CheckSum);
  EXPECT_EQ(Warnings(), 1);
  Db().Close(false);
  // Finished for good: a second open has nothing to mend.
  TDatabaseSession second(World);
  second.Manager->Open(ltShared);
  EXPECT_EQ(RowCount(*second.Manager, u"T"), 5);
  EXPECT_EQ(Mended(second.Session), 0);
}

// Without backup copies that explain it, a file that does not match the
// catalogue stays an error and nothing is changed; a missing file of a
// set is never made anew.
TEST_F(TableFileExchange, AMismatchWithoutItsTracesIsStillAnError) {
  SetHeaderCheckSum("T.ZQBTbl", CheckSum ^ 1u);
  const std::vector<char> before = FileBytes(Path("T.ZQBTbl"));
  Db().Open(ltShared);
  const TRaised mismatch = Raised([&] { RowCount(Db(), u"T"); });
  EXPECT_NE(mismatch.Code, 0);
  EXPECT_NE(mismatch.Message.find("The internal structure does not match the structure in the catalog"),
            std::string::npos)
      << mismatch.Message;
  EXPECT_EQ(FileBytes(Path("T.ZQBTbl")), before);

  // A backup copy of another definition explains nothing either.
  Copy("T.ZQBTbl", "T.ZQBTbl.Old");
  SetHeaderCheckSum("T.ZQBTbl.Old", CheckSum ^ 2u);
  EXPECT_NE(Raised([&] { RowCount(Db(), u"T"); }).Code, 0);
  EXPECT_TRUE(Exists("T.ZQBTbl.Old"));
  EXPECT_EQ(FileBytes(Path("T.ZQBTbl")), before);

  SetHeaderCheckSum("T.ZQBTbl", CheckSum);
  std::filesystem::remove(Path("T.ZQBTbl.Old"));
  std::filesystem::remove(Path("T.ZQBIdx"));
  EXPECT_NE(Raised([&] { RowCount(Db(), u"T"); }).Code, 0);
  EXPECT_FALSE(Exists("T.ZQBIdx"));
}

// A table none of whose files has its name starts empty even when backup
// copies of its own definition lie there (a table created anew over the
// set-aside files of an earlier one of the same name and columns).
TEST_F(TableFileExchange, BackupCopiesAloneNeverComeBack) {
  Rename("T.ZQBTbl", "T.ZQBTbl.Old");
  Rename("T.ZQBIdx", "T.ZQBIdx.Old");
  Db().Open(ltShared);
  EXPECT_EQ(RowCount(Db(), u"T"), 0);
  EXPECT_TRUE(Exists("T.ZQBTbl.Old"));
  EXPECT_TRUE(Exists("T.ZQBIdx.Old"));
}

}  // namespace
