// Drop and rename of a whole database at the database manager: a failure of
// the disk before anything is removed leaves the database whole; another
// manager's open refuses both with 300; KeepContents and a missing folder
// change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/catalog/zqbdatabases.h"
#include "tests/engine/local/zqblocaldbtxworld.h"
#include "tests/support/zqbfaultfilemgr.h"

namespace {

using namespace zqblocaldbtest;
using zqbtestsupport::TZQBFaultKind;

class DatabaseDropFaults : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  zqbtestsupport::TZQBFaultFileManager Disk;
  TDatabaseSession First{World, Disk};

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  std::u16string Name(const std::u16string& File) { return World.DatabasePath() + u"/" + File; }
  // "T" with two rows, the database closed again.
  void SetUp() override {
    Db().Open(ltShared);
    AddTables(Db(), {{u"T", 1}});
    InsertRows(Db(), u"T", {1, 2});
    Db().Close(false);
  }
  std::vector<std::vector<uint8_t>> Files() {
    std::vector<std::vector<uint8_t>> files;
    for (const char16_t* file : {u"ZQBDatabase.ZQBCat", u"T.ZQBTbl", u"T.ZQBIdx"})
      files.push_back(Disk.Bytes(Name(file)));
    return files;
  }
};

TEST_F(DatabaseDropFaults, AFailureBeforeAnythingIsRemovedLeavesTheDatabaseWhole) {
  const std::vector<std::vector<uint8_t>> before = Files();
  ASSERT_FALSE(before[1].empty());
  for (TZQBFaultKind kind :
       {zqbtestsupport::fkCreate, zqbtestsupport::fkWrite, zqbtestsupport::fkFlush,
        zqbtestsupport::fkRename}) {
    SCOPED_TRACE(int(kind));
    Disk.FailAt(kind, 1);
    EXPECT_NE(Raised([&] { Db().Drop(false); }).Code, 0);
    Disk.FailAt(kind, 0);
    EXPECT_EQ(Files(), before);
    EXPECT_TRUE(Disk.Exists(Name(u"ZQBDatabase.ZQBLck")));
    // The database opens with its rows.
    Db().Open(ltShared);
    ASSERT_NE(FindTable(Db(), u"T"), nullptr);
    EXPECT_EQ(RowCount(Db(), u"T"), 2);
    Db().Close(false);
  }
  // With the disk working, the drop goes through.
  Db().Drop(false);
  for (const char16_t* file :
       {u"ZQBDatabase.ZQBCat", u"ZQBDatabase.ZQBLck", u"T.ZQBTbl", u"T.ZQBIdx"})
    EXPECT_FALSE(Disk.Exists(Name(file))) << zqblocktest::U8(file);
  EXPECT_TRUE(Disk.Exists(Name(u"ZQBDatabase.ZQBCat.Old")));
}

TEST_F(DatabaseDropFaults, AnotherManagersOpenRefusesDropAndRename) {
  TDatabaseSession second(World, Disk);
  second.Manager->Open(ltShared);
  const std::vector<std::vector<uint8_t>> before = Files();
  EXPECT_EQ(Raised([&] { Db().Drop(false); }).Code, 300);
  EXPECT_EQ(Raised([&] { Db().Rename(u"Other"); }).Code, 300);
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(First.Entry.Name(), u"DB");
  EXPECT_EQ(RowCount(*second.Manager, u"T"), 2);
  second.Manager->Close(false);
  Db().Rename(u"Other");
  EXPECT_EQ(First.Entry.Name(), u"Other");
  EXPECT_EQ(Files(), before);
}

TEST_F(DatabaseDropFaults, KeepContentsAndAMissingFolderChangeNothing) {
  const std::vector<std::vector<uint8_t>> before = Files();
  Db().Drop(true);
  EXPECT_EQ(Files(), before);
  // A database whose folder is not there (on the operating system's disk):
  // nothing to drop or rename, nothing raised, no folder made.
  TDatabaseSession missing(World, World.Folder.Path() + u"Missing");
  EXPECT_EQ(Raised([&] { missing.Manager->Drop(false); }).Code, 0);
  EXPECT_EQ(Raised([&] { missing.Manager->Rename(u"Else"); }).Code, 0);
  EXPECT_EQ(missing.Entry.Name(), u"DB");
  EXPECT_FALSE(World.Files.PathExists(World.Folder.Path() + u"Missing"));
}

}  // namespace
