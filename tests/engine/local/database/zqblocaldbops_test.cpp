// Drop and rename of a whole database at the database manager: a failure of
// the disk before anything is removed leaves the database whole; another
// manager's open refuses both with 300; KeepContents and a missing folder
// change nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbdatabases.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"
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

// A disk on which the files whose names end with Undeletable cannot be
// deleted (the operating system refuses, as for a file another program
// holds).
class TUndeletableDisk : public zqbtestsupport::TZQBFaultFileManager {
 public:
  std::u16string Undeletable;

  std::unique_ptr<TZQBFile> CreateFileObject(const std::u16string& FileName,
                                             TZQBFileOptions Options) override {
    if (!Undeletable.empty() && FileName.size() >= Undeletable.size() &&
        FileName.compare(FileName.size() - Undeletable.size(), Undeletable.size(), Undeletable) == 0)
      return std::make_unique<TFile>(this, FileName, Options);
    return TZQBFaultFileManager::CreateFileObject(FileName, Options);
  }

 private:
  class TFile : public zqbtestsupport::TZQBFaultFile {
   public:
    using TZQBFaultFile::TZQBFaultFile;
    void Delete() override {
      throw EZQBException(600, u"Cannot delete the file " + FileName() + u" (OS Error: busy)");
    }
  };
};

TEST(DatabaseDropStops, ATableWhoseFilesCannotBeDeletedKeepsTheCatalogueForASecondDrop) {
  TDatabaseWorld world;
  TUndeletableDisk disk;
  auto name = [&](const std::u16string& File) { return world.DatabasePath() + u"/" + File; };
  {
    TDatabaseSession first(world, disk);
    TZQBLocalDatabaseManager& db = *first.Manager;
    db.Open(ltShared);
    AddTables(db, {{u"A", 1}, {u"B", 2}});
    InsertRows(db, u"A", {1});
    InsertRows(db, u"B", {1, 2});
    db.Close(false);
    disk.Undeletable = u"/A.ZQBTbl";
    // B, the last table, goes first; A's row file stays and stops the drop.
    EXPECT_EQ(Raised([&] { db.Drop(false); }).Code, 600);
    EXPECT_FALSE(disk.Exists(name(u"B.ZQBTbl")));
    EXPECT_TRUE(disk.Exists(name(u"A.ZQBTbl")));
    EXPECT_TRUE(disk.Exists(name(u"ZQBDatabase.ZQBCat")));
    EXPECT_TRUE(disk.Exists(name(u"ZQBDatabase.ZQBLck")));
  }
  {
    // The catalogue on disk lists what remains: the database opens.
    TDatabaseSession again(world, disk);
    TZQBLocalDatabaseManager& db = *again.Manager;
    db.Open(ltShared);
    EXPECT_NE(FindTable(db, u"A"), nullptr);
    EXPECT_EQ(FindTable(db, u"B"), nullptr);
    db.Close(false);
    // Once the file can go, a second drop finishes.
    disk.Undeletable.clear();
    db.Drop(false);
    EXPECT_FALSE(disk.Exists(name(u"A.ZQBTbl")));
    EXPECT_FALSE(disk.Exists(name(u"ZQBDatabase.ZQBCat")));
    EXPECT_FALSE(disk.Exists(name(u"ZQBDatabase.ZQBLck")));
  }
}

}  // namespace
