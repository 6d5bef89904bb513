// BACKUP DATABASE and RESTORE DATABASE of the local database manager over
// real files: a database with plain, BLOB, encrypted and published tables
// backed up at compression 0 and 6 and restored into a fresh folder, every
// restored table file byte-identical; the backup file's fields at their
// offsets; the ".Tmp" work name; catalogue-only backups; a stopped backup
// that leaves no work file and an earlier backup untouched; bad input
// (another signature, table names with the catalogue, truncated or damaged
// files) refused before anything changes; a stopped or failed restore that
// puts the table's previous files back; and processes killed during a
// backup and during a restore (the old state or the new one, never a lost
// backup nor a half-restored table). ZQB_BACKUP_TEST_ROWS sets the rows of
// the big table (a few thousand by default, so that sanitizers stay fast).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/local/database/zqbbackupfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/values/zqbdatetime.h"
#include "engine/local/database/zqbstoremgr.h"
#include "tests/engine/local/database/zqbdbbackupworld.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbdbbackup_test {

namespace {

using namespace zqblocaldbtest;
using namespace zqbdbbackuptest;
using zqblocktest::U8;

std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// Text that atoi cannot read counts as 0 and is lifted to 1, so "abc" and "-5" both give one row.
// The big table therefore has at least one row whatever the variable holds.
int32_t TestRows() {
  const char* rows = std::getenv("ZQB_BACKUP_TEST_ROWS");
  return rows != nullptr ? std::max(1, std::atoi(rows)) : 3000;
}

using TFiles = std::map<std::string, std::vector<char>>;

// The table files (every kind) of a database folder, by name.
TFiles TableFiles(const std::string& Folder) {
  // A missing folder makes the iterator throw here, while FolderNames answers with an empty list.
  // Callers take a snapshot by value before an operation and compare whole maps afterwards, so a
  // file that is added, lost or changed shows as a difference.
  TFiles files;
  for (const auto& entry : std::filesystem::directory_iterator(Folder)) {
    const std::string name = entry.path().filename().string();
    const std::string ext = entry.path().extension().string();
    // The filter leaves out the catalogue (.ZQBCat) and the restore mark (.ZQBRst). Tests that
    // care about those check them by path, because a map equal to an earlier one says nothing
    // about them.
    if (ext == ".ZQBTbl" || ext == ".ZQBIdx" || ext == ".ZQBBlb" || ext == ".ZQBPbl")
      files[name] = FileBytes(entry.path().string());
  }
  return files;
}

std::vector<std::string> FolderNames(const std::string& Folder) {
  std::vector<std::string> names;
  // The backup folder may not exist yet when a progress callback asks for its names, so a missing
  // folder counts as empty.
  if (!std::filesystem::exists(Folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(Folder))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting lets the tests compare with a literal list.
  std::sort(names.begin(), names.end());
  return names;
}

// ---- Fixture ------------------------------------------------------------------------------

class DatabaseBackup : public ::testing::Test {
 protected:
  // World has to stay declared before Source, which is built from it. Members are destroyed in
  // reverse order, so Source also goes before the world it uses.
  TDatabaseWorld World;
  TBackupDatabase Source{World, u"DB"};

  std::string Native(const std::u16string& Path) const { return zqblocaldbtest::Native(Path); }
  std::string Folder(const std::u16string& Name) const {
    return Native(World.Folder.Path() + Name);
  }
  std::string BackupPath(const std::string& File) const {
    return Folder(u"Backups") + "/" + File;
  }

  // Big (ID, Name, index on Name): Rows rows; Blobs (ID, Data BLOB): every
  // third row with a BLOB of up to 3000 bytes; Secret (ID, Name), encrypted;
  // Pub (ID, Name), published, its changes in its change log.
  static void CreateTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name, bool Blob,
                          bool Encrypted, bool Published) {
    // A table begun here must be either ended or cancelled. An exception from a column, index or
    // flag call cancels the table and is thrown on, so the test still fails with the first cause.
    // Fill addresses ID as item 1 and Data or Name as item 2, so a column added between them would
    // break it.
    TZQBBaseTable* table = Db.BeginCreateTable(Name);
    try {
      table->CreateSystemColumns();
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
      if (Blob) {
        zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Data", ZQB_DT_BLOB);
      } else {
        zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Name", ZQB_DT_CHAR, 40);
        zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"ByName", 0, {{u"Name", false}});
      }
      table->CheckForPrimaryKeyConstraint();
      // Both flags are set before EndCreateTable, while the table is still being defined.
      if (Encrypted) table->SetEncrypted(true);
      if (Published) table->SetIsPublished(true);
      Db.EndCreateTable(table);
    } catch (...) {
      Db.CancelCreateTable(table);
      throw;
    }
  }
  void CreateTables(TZQBLocalDatabaseManager& Db) {
    // The order matters to the tests: the header's table entries and RestoredTables are expected
    // as Big, Blobs, Secret, Pub. Stops meant for the first table rely on Big, and damage meant to
    // strike after the others are restored relies on Pub being last.
    CreateTable(Db, u"Big", false, false, false);
    CreateTable(Db, u"Blobs", true, false, false);
    CreateTable(Db, u"Secret", false, true, false);
    CreateTable(Db, u"Pub", false, false, true);
  }

  // Whether the database's catalogue holds the table.
  static bool HasTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name) {
    // The open and the close are paired, so the use count is unchanged on return. The open has a
    // second use in the kill rounds: it is the one that must put back an interrupted restore
    // before the catalogue is looked at.
    Db.Open(ltShared);
    TZQBBaseTables* tables = Db.Catalog()->DefaultSchema()->Tables();
    bool found = false;
    for (int32_t i = 0; i < tables->Count(); ++i)
      found = found || tables->GetTable(i)->Name() == Name;
    Db.Close(false);
    return found;
  }

  // After a backup "b" of FillSource's tables: a table Extra of five rows
  // that the backup's catalogue lacks, and changed rows in Big, Blobs and
  // Pub.
  static void ChangeSinceTheBackup(TZQBLocalDatabaseManager& Db, const std::u16string& Extra,
                                   int32_t From) {
    // Secret is left alone on purpose of the comparison: its files are equal before and after the
    // backup. Callers pass a From far above the IDs already filled, such as 100000, and can then
    // expect five more rows in Big, for instance 3005 after 3000.
    Db.Open(ltShared);
    CreateTable(Db, Extra, false, false, false);
    Fill(Db, Extra, 1, 5);
    Fill(Db, u"Big", From, 5);
    Fill(Db, u"Blobs", From, 5);
    Fill(Db, u"Pub", From, 5);
    Db.Close(false);
  }

  // Inserts the IDs From to From + Count - 1 in one batch; the database must be open already. The
  // contents depend on the ID alone, so the same call gives the same values in each run.
  static void Fill(TZQBLocalDatabaseManager& Db, const std::u16string& Name, int32_t From,
                   int32_t Count) {
    TZQBTableManager* manager = OpenTable(Db, Name);
    const bool blob = Name == u"Blobs";
    manager->BeginBatchUpdate();
    for (int32_t id = From; id < From + Count; ++id) {
      std::unique_ptr<TZQBRowsetRow> row = manager->GetRowsetManager()->CreateNewRow();
      TZQBRowsetRowValues values(manager->GetRowsetManager(), true);
      values.SetRow(row.get());
      // The value row is shared by the whole loop, so it is cleared for each ID. Without this a
      // Blobs row whose ID is not a multiple of three would keep the BLOB of the row before it.
      values.Clear();
      values.Items(1)->SetAsInteger(id);
      if (blob) {
        if (id % 3 == 0) {
          // The length follows the ID: row 3 gets 4 bytes, row 300 gets 301 and row 100002 gets
          // 1003. The bytes count up from ID * 7 modulo 256, so row 3 holds 21, 22, 23, 24.
          TZQBBytes data(size_t(id % 3000 + 1));
          for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(id * 7 + i);
          values.Items(2)->SetAsBytes(data);
        }
      } else {
        values.Items(2)->SetAsString(u"Name of row " + U16(std::to_string(id)));
      }
      int32_t number = 0, version = 0, counter = 0;
      EXPECT_TRUE(manager->Insert(&values, number, version, counter, false));
    }
    manager->EndBatchUpdate();
    manager->Close(false, true, true);
  }

  // Leaves Source open once, with a use count of 1, so tests that restore over the same database
  // close it first. Rows scales Big alone; the other three tables keep fixed counts that the tests
  // compare with literally.
  void FillSource(int32_t Rows) {
    Source.Db().Open(ltShared);
    CreateTables(Source.Db());
    Fill(Source.Db(), u"Big", 1, Rows);
    Fill(Source.Db(), u"Blobs", 1, 300);
    Fill(Source.Db(), u"Secret", 1, 200);
    Fill(Source.Db(), u"Pub", 1, 100);
  }

  // Tables comes after Compression here but before it in the manager's call. An empty list
  // together with CatalogOnly false means all tables of the database. The result is false when the
  // session stopped the backup; refused input arrives as an exception instead.
  bool Backup(TBackupDatabase& D, const std::u16string& Name, int32_t Compression,
              TZQBStringsArray Tables = {}, bool Catalog = true, bool CatalogOnly = false,
              bool Updates = true, const std::u16string& Description = u"nightly") {
    return D.Db().Backup(Name, u"Backups", Tables, Description, Compression, Catalog, CatalogOnly,
                         Updates);
  }
};

// ---- Round trip ------------------------------------------------------------------------

TEST_F(DatabaseBackup, EveryTableFileRestoresByteIdenticalIntoAFreshFolder) {
  FillSource(TestRows());
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), TestRows());
  const TFiles before = TableFiles(Folder(u"DB"));
  // Four tables with a row file and an index file each make 8; the BLOB file of Blobs and the
  // change log of Pub bring it to 10. Blobs counts with an index file although CreateTable gives
  // it no named index.
  ASSERT_EQ(before.size(), 10u) << "rows and indexes of four tables, BLOBs, change log";
  for (int32_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    const std::u16string name = compression == 0 ? u"plain" : u"packed";
    ASSERT_TRUE(Backup(Source, name, compression));
    EXPECT_EQ(TableFiles(Folder(u"DB")), before) << "a backup changes no table file";

    TBackupDatabase fresh(World, compression == 0 ? u"Fresh0" : u"Fresh6");
    // Restoring with the catalogue is what lets an empty database take the tables: the fresh
    // folder has no definitions of its own for them.
    ASSERT_TRUE(fresh.Db().Restore(name, u"Backups", {}, true, false, false));
    EXPECT_EQ(fresh.Db().RestoredTables(),
              (TZQBStringsArray{u"Big", u"Blobs", u"Secret", u"Pub"}));
    const TFiles restored = TableFiles(Folder(compression == 0 ? u"Fresh0" : u"Fresh6"));
    // Equal counts plus the lookup of each earlier name below prove that the two sets of names are
    // the same, so an extra file in the fresh folder fails here.
    ASSERT_EQ(restored.size(), before.size());
    for (const auto& [file, bytes] : before) {
      ASSERT_EQ(restored.count(file), 1u) << file;
      EXPECT_TRUE(restored.at(file) == bytes) << file << " differs";
    }
    // The restored database reads its rows.
    fresh.Db().Open(ltShared);
    EXPECT_EQ(RowCount(fresh.Db(), u"Big"), TestRows());
    EXPECT_EQ(RowCount(fresh.Db(), u"Secret"), 200);
    fresh.Db().Close(false);
  }
  const int64_t plain = int64_t(std::filesystem::file_size(BackupPath("plain.ZQBBkp")));
  const int64_t packed = int64_t(std::filesystem::file_size(BackupPath("packed.ZQBBkp")));
  EXPECT_LT(packed, plain);
  // The list is compared whole, so a work file left behind by either backup would fail the test as
  // well.
  EXPECT_EQ(FolderNames(Folder(u"Backups")),
            (std::vector<std::string>{"packed.ZQBBkp", "plain.ZQBBkp"}));
}

// ---- The file's fields ------------------------------------------------------------------

struct TReader {
  // A cursor over a buffer it does not own, so the vector must outlive the reader. Tests move At
  // directly to jump to a known offset or to skip a block. The numbers are copied in the machine's
  // byte order, and memcpy is used because a field may start at an odd offset.
  const std::vector<char>& Bytes;
  size_t At = 0;
  int32_t Int() {
    int32_t v = 0;
    std::memcpy(&v, Bytes.data() + At, 4);
    At += 4;
    return v;
  }
  int64_t Large() {
    int64_t v = 0;
    std::memcpy(&v, Bytes.data() + At, 8);
    At += 8;
    return v;
  }
  uint8_t Byte() { return uint8_t(Bytes[At++]); }
  std::string Str() {
    // The length counts UTF-16 units, not bytes: "DB" is stored as the number 2 followed by 4
    // bytes, 8 bytes together.
    const int32_t n = Int();
    std::u16string s(size_t(n), u'\0');
    std::memcpy(s.data(), Bytes.data() + At, size_t(n) * 2);
    At += size_t(n) * 2;
    return U8(s);
  }
};

TEST_F(DatabaseBackup, TheHeaderHoldsItsFieldsAtTheirOffsets) {
  FillSource(50);
  std::map<std::string, int64_t> sizes;
  // The sizes are summed under the part of the name before the first dot, so Big.ZQBTbl and
  // Big.ZQBIdx both add to "Big". This is the form in which a table entry of the header states its
  // size.
  for (const auto& [file, bytes] : TableFiles(Folder(u"DB")))
    sizes[file.substr(0, file.find('.'))] += int64_t(bytes.size());
  // Taken before the backup, so that the creation stamp can be checked from both sides without a
  // fixed clock.
  const int64_t before = CurrentTimeStamp(false);
  ASSERT_TRUE(Backup(Source, u"b", 6, {}, true, false, true, u"The description"));
  const std::vector<char> file = FileBytes(BackupPath("b.ZQBBkp"));
  TReader in{file};
  // The stored size does not count its own four bytes. The header therefore ends, and the first
  // table's data starts, at 4 + headerSize.
  const int32_t headerSize = in.Int();
  EXPECT_EQ(in.At, size_t(ZQBBackupSignatureOffset));
  const TZQBBytes& digest = Source.Session.Settings.SignatureDigest().AsBytes();
  EXPECT_TRUE(std::equal(digest.begin(), digest.end(), file.begin() + 4,
                         [](uint8_t A, char B) { return A == uint8_t(B); }));
  in.At = ZQBBackupDescriptionOffset;
  EXPECT_EQ(in.Str(), "The description");
  EXPECT_EQ(in.Str(), "DB");
  EXPECT_EQ(in.Str(), Native(World.Folder.Path() + u"DB"));
  const int64_t created = in.Large();
  EXPECT_GE(created, before);
  EXPECT_LE(created, CurrentTimeStamp(false));
  EXPECT_EQ(in.Str(), "Session");
  EXPECT_EQ(in.Int(), 6);
  EXPECT_EQ(in.Byte(), 1);
  const int32_t catalogSize = in.Int();
  EXPECT_GT(catalogSize, 0);
  // The catalogue is skipped by its stored size. If that size were wrong, the table count and the
  // names read after it would not match, so it is checked indirectly.
  in.At += size_t(catalogSize);
  ASSERT_EQ(in.Int(), 4);
  int64_t expectedOffset = 4 + int64_t(headerSize);
  int64_t end = int64_t(file.size());
  std::vector<std::pair<std::string, int64_t>> offsets;
  for (const char* name : {"Big", "Blobs", "Secret", "Pub"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(in.Str(), name);
    const uint32_t checksum = uint32_t(in.Int());
    EXPECT_EQ(checksum, FindTable(Source.Db(), U16(name))->CheckSum());
    const int64_t offset = in.Large();
    const int64_t size = in.Large();
    EXPECT_EQ(size, sizes[name]) << "the file sizes when the backup started";
    // The first table's offset alone can be worked out beforehand. Where the later ones start
    // depends on how far the data before them was compressed, so for those the test asks that they
    // follow the header and rise from table to table.
    if (std::string(name) == "Big") {
      EXPECT_EQ(offset, expectedOffset);
    }
    EXPECT_GT(offset, 4 + int64_t(headerSize) - 1);
    offsets.push_back({name, offset});
  }
  EXPECT_EQ(int64_t(in.At), 4 + int64_t(headerSize)) << "the table entries end the header";
  for (size_t i = 1; i < offsets.size(); ++i) EXPECT_GT(offsets[i].second, offsets[i - 1].second);
  EXPECT_LT(offsets.back().second, end);
  // The end markers of the last table's four files end the file.
  EXPECT_EQ(std::vector<char>(file.end() - 4, file.end()), std::vector<char>(4, 0));
}

TEST_F(DatabaseBackup, CatalogueOnlyHasNoTablesAndNoCatalogueHasFlagAndSizeZero) {
  FillSource(10);
  ASSERT_TRUE(Backup(Source, u"cat", 0, {}, true, true));
  {
    const std::vector<char> file = FileBytes(BackupPath("cat.ZQBBkp"));
    TReader in{file};
    const int32_t headerSize = in.Int();
    EXPECT_EQ(int64_t(file.size()), 4 + int64_t(headerSize)) << "the header alone";
    in.At = ZQBBackupDescriptionOffset;
    // The comma operator runs the reads from left to right: description, database name, path,
    // creation stamp, session text and compression are passed over to reach the catalogue flag.
    in.Str(), in.Str(), in.Str(), in.Large(), in.Str(), in.Int();
    EXPECT_EQ(in.Byte(), 1);
    // The right side of a compound assignment is evaluated first in C++17, so Int has already
    // moved At past the size when the size is added. With At at 100 and a stored size of 200, At
    // becomes 104 and then 304.
    in.At += size_t(in.Int());
    EXPECT_EQ(in.Int(), 0) << "table count";
  }
  ASSERT_TRUE(Backup(Source, u"nocat", 0, {u"Big"}, false, false));
  const std::vector<char> file = FileBytes(BackupPath("nocat.ZQBBkp"));
  TReader in{file};
  in.At = ZQBBackupDescriptionOffset;
  in.Str(), in.Str(), in.Str(), in.Large(), in.Str(), in.Int();
  EXPECT_EQ(in.Byte(), 0);
  EXPECT_EQ(in.Int(), 0) << "catalogue size";
  EXPECT_EQ(in.Int(), 1);
  EXPECT_EQ(in.Str(), "Big");
  // Restoring the catalogue from it is refused; its one table restores.
  Source.Db().Close(false);
  // The refusal depends on asking for the catalogue, not on the file: the same backup is accepted
  // below once Catalog is false, and the empty table list then stands for the one table it holds.
  EXPECT_EQ(Raised([&] { Source.Db().Restore(u"nocat", u"Backups", {}, true, false, false); })
                .Message,
            "Error restoring the database DB (Cannot restore the catalog, the backup does not "
            "contain a catalog)");
  EXPECT_TRUE(Source.Db().Restore(u"nocat", u"Backups", {}, false, false, false));
  EXPECT_EQ(Source.Db().RestoredTables(), (TZQBStringsArray{u"Big"}));
}

// ---- Work name and stops -----------------------------------------------------------------

TEST_F(DatabaseBackup, TheWorkFileIsNameDotTmpAndAStopKeepsTheEarlierBackup) {
  FillSource(TestRows());
  std::vector<std::string> during;
  Source.Session.OnProgress = [&](int32_t) {
    // The first non-empty listing is kept and later calls leave it alone. It shows the folder
    // while the backup is still running, when the final name must not exist yet.
    if (during.empty()) during = FolderNames(Folder(u"Backups"));
  };
  ASSERT_TRUE(Backup(Source, u"b", 0));
  EXPECT_EQ(during, (std::vector<std::string>{"b.Tmp"}));
  const std::vector<char> earlier = FileBytes(BackupPath("b.ZQBBkp"));

  // With ten more rows and another compression the next backup must differ from the earlier one,
  // so equal bytes after the stop prove that the old file was not replaced.
  Fill(Source.Db(), u"Big", TestRows() + 1, 10);
  Source.Session.OnProgress = nullptr;
  Source.Session.StopAtPercent = 50;
  EXPECT_FALSE(Backup(Source, u"b", 6));
  EXPECT_EQ(FolderNames(Folder(u"Backups")), (std::vector<std::string>{"b.ZQBBkp"}));
  EXPECT_TRUE(FileBytes(BackupPath("b.ZQBBkp")) == earlier);
  // The remaining use is the one FillSource opened. Together with the empty batch list below it
  // shows that a stopped backup gives back what it took from the manager.
  EXPECT_EQ(Source.Db().UseCount(), 1) << "the backup's open is closed again";
  EXPECT_EQ(Source.Db().Catalog()->DefaultSchema()->BatchTables()->Count(), 0);

  // A complete one replaces it.
  Source.Session.StopAtPercent = -1;
  ASSERT_TRUE(Backup(Source, u"b", 6));
  EXPECT_FALSE(FileBytes(BackupPath("b.ZQBBkp")) == earlier);
  EXPECT_EQ(FolderNames(Folder(u"Backups")), (std::vector<std::string>{"b.ZQBBkp"}));
}

TEST_F(DatabaseBackup, AStoppedRestorePutsTheTablesPreviousFilesBack) {
  FillSource(TestRows());
  ASSERT_TRUE(Backup(Source, u"b", 6));
  // The tables are moved away from the backed-up state first. Otherwise a restore that was not
  // undone would leave the same bytes, and the comparison could not tell the two apart.
  Fill(Source.Db(), u"Big", TestRows() + 1, 500);
  Fill(Source.Db(), u"Blobs", 1000, 50);
  Source.Db().Close(false);
  const TFiles changed = TableFiles(Folder(u"DB"));
  Source.Session.StopAtPercent = 50;
  EXPECT_FALSE(Source.Db().Restore(u"b", u"Backups", {}, false, false, false));
  const TFiles after = TableFiles(Folder(u"DB"));
  // Big, first in the list, was being restored when the stop came: it is
  // as it was; no table is half restored.
  EXPECT_TRUE(Source.Db().RestoredTables().empty());
  EXPECT_TRUE(after.at("Big.ZQBTbl") == changed.at("Big.ZQBTbl"));
  EXPECT_TRUE(after.at("Big.ZQBIdx") == changed.at("Big.ZQBIdx"));
  // This covers the files of all four tables; the two checks above it name the file at fault when
  // Big is the one that differs.
  EXPECT_TRUE(after == changed);
  EXPECT_FALSE(std::filesystem::exists(Folder(u"DB") + "/ZQBDatabase.ZQBRst"));
  Source.Db().Open(ltShared);
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), TestRows() + 500);
  Source.Db().Close(false);

  // Unstopped, every table comes back as backed up.
  Source.Session.StopAtPercent = -1;
  // The same manager is used again, so this also shows that the stopped restore left nothing
  // behind that blocks the next one.
  EXPECT_TRUE(Source.Db().Restore(u"b", u"Backups", {}, false, false, false));
  Source.Db().Open(ltShared);
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), TestRows());
  EXPECT_EQ(RowCount(Source.Db(), u"Blobs"), 300);
  Source.Db().Close(false);
}

TEST_F(DatabaseBackup, AStoppedRestoreWithTheCatalogPutsBackThePreviousCatalogAndEveryTable) {
  FillSource(TestRows());
  ASSERT_TRUE(Backup(Source, u"b", 6));
  Source.Db().Close(false);
  ChangeSinceTheBackup(Source.Db(), u"Extra", 100000);
  const TFiles changed = TableFiles(Folder(u"DB"));
  // Stopped in Blobs, Pub or Secret: Big is restored by then.
  Source.Session.StopAtPercent = 90;
  EXPECT_FALSE(Source.Db().Restore(u"b", u"Backups", {}, true, false, false));
  EXPECT_TRUE(Source.Db().RestoredTables().empty());
  EXPECT_TRUE(TableFiles(Folder(u"DB")) == changed) << "every table as it was";
  EXPECT_FALSE(std::filesystem::exists(Folder(u"DB") + "/ZQBDatabase.ZQBRst"));
  EXPECT_TRUE(HasTable(Source.Db(), u"Extra")) << "the previous catalogue";
  Source.Db().Open(ltShared);
  EXPECT_EQ(RowCount(Source.Db(), u"Extra"), 5);
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), TestRows() + 5);
  Source.Db().Close(false);

  Source.Session.StopAtPercent = -1;
  EXPECT_TRUE(Source.Db().Restore(u"b", u"Backups", {}, true, false, false));
  EXPECT_EQ(Source.Db().RestoredTables().size(), 4u);
  // Extra was made after the backup, so its absence from the catalogue shows that the backup's
  // catalogue is now in force.
  EXPECT_FALSE(HasTable(Source.Db(), u"Extra"));
  Source.Db().Open(ltShared);
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), TestRows());
  Source.Db().Close(false);
}

TEST_F(DatabaseBackup, SomeTablesRestoreAndTheOthersStayAsTheyAre) {
  FillSource(100);
  ASSERT_TRUE(Backup(Source, u"b", 0));
  Fill(Source.Db(), u"Big", 1000, 5);
  Fill(Source.Db(), u"Secret", 1000, 5);
  Source.Db().Close(false);
  EXPECT_TRUE(Source.Db().Restore(u"b", u"Backups", {u"Secret"}, false, false, false));
  EXPECT_EQ(Source.Db().RestoredTables(), (TZQBStringsArray{u"Secret"}));
  Source.Db().Open(ltShared);
  // Both tables had 5 rows added after the backup. Secret falls back from 205 to 200, while Big
  // was not asked for and keeps 100 + 5.
  EXPECT_EQ(RowCount(Source.Db(), u"Secret"), 200);
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), 105);
  Source.Db().Close(false);
}

// ---- Bad input ----------------------------------------------------------------------------

TEST_F(DatabaseBackup, BadBackupsAreRefusedBeforeAnythingChanges) {
  FillSource(200);
  ASSERT_TRUE(Backup(Source, u"good", 6));
  const std::vector<char> good = FileBytes(BackupPath("good.ZQBBkp"));
  // The database must differ from the good backup, so that a restore which went ahead in spite of
  // bad input would change the files.
  Fill(Source.Db(), u"Big", 1000, 5);
  Source.Db().Close(false);
  const TFiles current = TableFiles(Folder(u"DB"));
  const std::vector<char> catalogue = FileBytes(Folder(u"DB") + "/ZQBDatabase.ZQBCat");
  auto put = [&](const std::string& Name, std::vector<char> Bytes) {
    // The stream is a temporary: it is closed at the end of the statement, so the bytes are in the
    // file before a restore reads it.
    std::ofstream(BackupPath(Name + ".ZQBBkp"), std::ios::binary)
        .write(Bytes.data(), std::streamsize(Bytes.size()));
  };
  std::vector<char> foreign = good;
  // Byte 10 lies inside the signature, which starts at byte 4. An XOR with a non-zero value is
  // certain to change it, and the rest of the header stays as it was.
  foreign[10] ^= 0x55;
  put("foreign", foreign);
  int32_t headerSize = 0;
  std::memcpy(&headerSize, good.data(), 4);
  // Half the header is cut away, so the size in the first four bytes promises more than the file
  // has.
  put("short", std::vector<char>(good.begin(), good.begin() + headerSize / 2));
  // The header is whole here and the missing bytes belong to the last table, so the error has to
  // name Pub. It must come before Big, which is intact and first in order, is touched.
  put("truncated", std::vector<char>(good.begin(), good.end() - 100));
  // The header is complete but 30 bytes of data follow it, so the later tables' offsets point
  // beyond the end of the file. That is reported as a header error and not as damaged table data.
  put("cut", std::vector<char>(good.begin(), good.begin() + 4 + headerSize + 30));
  // A table count far beyond what a backup holds.
  {
    std::vector<char> many = good;
    TReader in{good};
    in.At = ZQBBackupDescriptionOffset;
    in.Str(), in.Str(), in.Str(), in.Large(), in.Str(), in.Int(), in.Byte();
    in.At += size_t(in.Int());
    const int32_t count = ZQBMaxBackupTables + 1;
    // The count is overwritten in place and is one above the limit. The entries behind it are
    // still those of four tables.
    std::memcpy(many.data() + in.At, &count, 4);
    put("many", many);
  }
  put("empty", {});

  const std::string prefix = "Error restoring the database DB (";
  struct TCase {
    const char16_t* Name;
    TZQBStringsArray Tables;
    bool Catalog;
    int32_t Code;
    std::string Message;
  } cases[] = {
      {u"foreign", {}, false, 1301, prefix + "Invalid backup header signature)"},
      {u"good", {u"Big"}, true, 1301,
       prefix + "Restoration of individual tables is not permitted when also restoring the "
                "database catalog)"},
      {u"short", {}, false, 1301, prefix + "Error reading the header from the backup)"},
      {u"empty", {}, false, 1301, prefix + "Error reading the header from the backup)"},
      {u"many", {}, false, 1301, prefix + "Error reading the header from the backup)"},
      {u"truncated", {}, false, 1301,
       prefix + "The data of the table Pub in the backup is incomplete or damaged)"},
      {u"cut", {}, true, 1301,
       prefix + "Error reading the header from the backup)"},
  };
  // All cases are held against one snapshot taken before the loop, so a change made by one case
  // would also fail the cases after it. The use count of 0 shows that a refused restore closes the
  // database again.
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Name));
    const TRaised raised =
        Raised([&] { Source.Db().Restore(c.Name, u"Backups", c.Tables, c.Catalog, false, false); });
    EXPECT_EQ(raised.Code, c.Code);
    EXPECT_EQ(raised.Message, c.Message);
    EXPECT_TRUE(TableFiles(Folder(u"DB")) == current);
    EXPECT_TRUE(FileBytes(Folder(u"DB") + "/ZQBDatabase.ZQBCat") == catalogue);
    EXPECT_EQ(Source.Db().UseCount(), 0);
  }
  // A name that would leave the store is the store's error.
  EXPECT_EQ(Raised([&] { Source.Db().Restore(u"../good", u"Backups", {}, false, false, false); })
                .Code,
            1306);
  EXPECT_EQ(Raised([&] { Backup(Source, u"../x", 0); }).Code, 1306);
  // Backups is a folder of the world, so "../x" would have put the work file into the world's
  // folder itself; this is the place to look for it.
  EXPECT_FALSE(std::filesystem::exists(Folder(u"x.Tmp")));
}

TEST_F(DatabaseBackup, ADamagedChunkFailsTheRestoreAndTheTableKeepsItsFiles) {
  FillSource(TestRows());
  ASSERT_TRUE(Backup(Source, u"b", 6, {u"Big"}));
  std::vector<char> bytes = FileBytes(BackupPath("b.ZQBBkp"));
  // Inside the second chunk of the row file: its zlib stream is broken.
  int32_t headerSize = 0, first = 0;
  std::memcpy(&headerSize, bytes.data(), 4);
  const size_t data = size_t(4 + headerSize);
  std::memcpy(&first, bytes.data() + data, 4);
  // A chunk is a four-byte length and that many bytes. With a header size of 1000 and a first
  // chunk of 500 bytes, data is 1004 and the second chunk starts at 1508; bytes 1516 to 1547 are
  // then overwritten. The length stays intact, so the chunks still line up and the damage shows in
  // the unpacking. Big's row file must fill more than one chunk for this to hold.
  const size_t second = data + 4 + size_t(first);
  for (size_t i = second + 8; i < second + 40; ++i) bytes[i] = char(0xA5);
  std::ofstream(BackupPath("b.ZQBBkp"), std::ios::binary)
      .write(bytes.data(), std::streamsize(bytes.size()));
  Fill(Source.Db(), u"Big", TestRows() + 1, 3);
  Source.Db().Close(false);
  const TFiles current = TableFiles(Folder(u"DB"));
  const TRaised raised =
      Raised([&] { Source.Db().Restore(u"b", u"Backups", {}, false, false, false); });
  EXPECT_EQ(raised.Code, 1301);
  // The first chunk was good, so the restore had begun on Big when it failed. The files must be
  // the changed ones, with the three later rows, and not those of the backup.
  EXPECT_TRUE(TableFiles(Folder(u"DB")) == current);
  EXPECT_FALSE(std::filesystem::exists(Folder(u"DB") + "/ZQBDatabase.ZQBRst"));
  Source.Db().Open(ltShared);
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), TestRows() + 3);
  Source.Db().Close(false);
}

TEST_F(DatabaseBackup, AFailedRestoreWithTheCatalogPutsBackThePreviousCatalogAndEveryTable) {
  FillSource(TestRows());
  ASSERT_TRUE(Backup(Source, u"b", 6));
  Source.Db().Close(false);
  // Inside the first chunk of Pub, the last table restored: Big, Blobs and
  // Secret are restored when its zlib stream breaks.
  std::vector<char> bytes = FileBytes(BackupPath("b.ZQBBkp"));
  TZQBMemoryStream stream(1);
  stream.Write(bytes.data(), int32_t(bytes.size()));
  // Writing left the position at the end, so the stream is rewound before the header is read from
  // its start.
  stream.Position(0);
  TZQBBackupHeader header;
  ASSERT_EQ(ReadBackupHeader(stream, int64_t(bytes.size()), 1,
                             Source.Session.Settings.SignatureDigest().AsBytes(), header),
            TZQBBackupHeaderState::Valid);
  ASSERT_EQ(header.Tables.back().Name, u"Pub");
  // The offset counts from the start of the file and points at the length of the table's first
  // chunk. The loop below steps over these four bytes and eight more, then overwrites 32, from pub
  // + 12 to pub + 43, so the chunk's length still reads correctly.
  const size_t pub = size_t(header.Tables.back().Offset);
  for (size_t i = pub + 4 + 8; i < pub + 4 + 40; ++i) bytes[i] = char(0xA5);
  std::ofstream(BackupPath("b.ZQBBkp"), std::ios::binary)
      .write(bytes.data(), std::streamsize(bytes.size()));
  ChangeSinceTheBackup(Source.Db(), u"Extra", 100000);
  const TFiles changed = TableFiles(Folder(u"DB"));
  const TRaised raised =
      Raised([&] { Source.Db().Restore(u"b", u"Backups", {}, true, false, false); });
  EXPECT_EQ(raised.Code, 1301);
  EXPECT_TRUE(Source.Db().RestoredTables().empty());
  // The snapshot also holds the files of Extra, which the backup knows nothing of: undoing the
  // restore must keep them too.
  EXPECT_TRUE(TableFiles(Folder(u"DB")) == changed) << "every table as it was";
  EXPECT_FALSE(std::filesystem::exists(Folder(u"DB") + "/ZQBDatabase.ZQBRst"));
  EXPECT_TRUE(HasTable(Source.Db(), u"Extra")) << "the previous catalogue";
  Source.Db().Open(ltShared);
  EXPECT_EQ(RowCount(Source.Db(), u"Extra"), 5);
  EXPECT_EQ(RowCount(Source.Db(), u"Big"), TestRows() + 5);
  Source.Db().Close(false);
}

TEST_F(DatabaseBackup, APublishedTableBackedUpWithoutItsUpdatesGetsAnEmptyValidChangeLog) {
  FillSource(10);
  const int64_t fullLog =
      int64_t(std::filesystem::file_size(Folder(u"DB") + "/Pub.ZQBPbl"));
  // The last argument leaves the updates out, and Catalog is false, so this backup can be restored
  // only into a database that already knows Pub.
  ASSERT_TRUE(Backup(Source, u"b", 0, {u"Pub"}, false, false, false));
  Source.Db().Close(false);
  TBackupDatabase fresh(World, u"Fresh");
  // The catalogue first, then the table without its updates.
  ASSERT_TRUE(Backup(Source, u"cat", 0, {}, true, true));
  ASSERT_TRUE(fresh.Db().Restore(u"cat", u"Backups", {}, true, true, false));
  ASSERT_TRUE(fresh.Db().Restore(u"b", u"Backups", {}, false, false, false));
  const int64_t log = int64_t(std::filesystem::file_size(Folder(u"Fresh") + "/Pub.ZQBPbl"));
  EXPECT_GT(fullLog, log);
  EXPECT_GT(log, 0) << "a header";
  fresh.Db().Open(ltShared);
  TZQBTableManager* manager = OpenTable(fresh.Db(), u"Pub");
  EXPECT_EQ(manager->GetRowCount(), 100);
  // All 100 rows arrived, but the log counts no update: the rows and their published changes are
  // separate, and the new log starts from zero.
  EXPECT_EQ(manager->GetPublishedUpdatesManager()->LastNumber(), 0);
  manager->Close(false, true, true);
  fresh.Db().Close(false);
}

// ---- Killed processes -------------------------------------------------------------------

// Where a round's child is killed: after DelayMs, or held at a sync point
// of the backup and restore (Point), or when its progress reaches Percent.
struct TKillAt {
  // Point and Percent take precedence over DelayMs: RunKilled uses the delay when Point is empty
  // and Percent is negative. The defaults therefore mean a kill at once, by time.
  int32_t DelayMs = 0;
  std::string Point;
  int32_t Percent = -1;
};

// The hook is given nothing but the name of the point, so the child and the wanted point have to
// be reached through globals. They are set inside the child process; the parent's copies stay as
// they are and its own backups run past the points.
zqbtest::TForkedChild* GKillChild = nullptr;
std::string GKillPoint;
void KillHook(const char* Name) {
  if (GKillChild != nullptr && GKillPoint == Name) {
    // The report comes first, so the parent knows that the point was reached, and the hold then
    // keeps the files in exactly this state until the kill.
    GKillChild->Report('S');
    GKillChild->Hold();
  }
}

// A child process runs Body over its own file manager and session of the
// database "DB" and is killed as At says. Returns 'D' when Body completed
// first, 'S' when the child was held at its point, 0 otherwise.
char RunKilled(TDatabaseWorld& World, const std::function<void(TBackupDatabase&)>& Body,
               const TKillAt& At) {
  zqbtest::TForkedChild child;
  EXPECT_TRUE(child.Start([&] {
    // The fork copies the parent's open files. They are closed before the child builds its own
    // file manager, so that its work goes through files it opened itself.
    child.CloseInheritedFiles();
    GKillChild = &child;
    GKillPoint = At.Point;
    SetJournalSyncPointHook(KillHook);
    zqblocktest::TSharedOSFileManager files;
    TBackupDatabase database(World, u"DB", files);
    if (At.Percent >= 0)
      database.Session.OnProgress = [&](int32_t Percent) {
        if (Percent >= At.Percent) {
          child.Report('S');
          child.Hold();
        }
      };
    // Sent just before the work starts. The parent waits for it, so a delay is measured from here
    // and does not include the time to fork and to set up the database.
    child.Report('G');
    Body(database);
    child.Report('D');
    // The child holds after its report instead of returning, so a round whose work is complete
    // also ends by a kill and no destructor tidies up in the child.
    child.Hold();
    return 0;
  }));
  EXPECT_EQ(child.Answer(), 'G');
  const bool timed = At.Point.empty() && At.Percent < 0;
  // A timed child that has not answered after DelayMs is killed wherever it happens to be. The
  // others get the long wait, because the kill must not come before they reach their point. A
  // percentage round may finish first, so 'D' is accepted as well.
  char answer = child.Answer(timed ? At.DelayMs : zqbtest::kChildWait);
  if (!timed) {
    EXPECT_TRUE(answer == 'S' || answer == 'D') << "the child never reached its point";
  }
  EXPECT_TRUE(child.Kill());
  return answer == 'D' || answer == 'S' ? answer : char(0);
}

// Gives one round for each point, three by progress, three by time and a last one that runs to its
// end: 8 rounds for one point, 9 for two and 10 for three.
std::vector<TKillAt> KillRounds(const std::vector<std::string>& Points, uint32_t Seed) {
  std::vector<TKillAt> rounds;
  for (const std::string& point : Points) rounds.push_back({0, point, -1});
  for (int32_t percent : {1, 50, 95}) rounds.push_back({0, "", percent});
  // The generator's sequence is fixed by the standard, so one seed gives the same delays, from 0
  // to 119 ms, in each run. Where in the work such a kill lands still varies with the machine.
  std::mt19937 random(Seed);
  for (int32_t i = 0; i < 3; ++i) rounds.push_back({int32_t(random() % 120), "", -1});
  // One that completes.
  rounds.push_back({zqbtest::kChildWait, "", -1});
  return rounds;
}

// The kill rounds, a suite of their own (they take a while under sanitizers).
class DatabaseBackupKill : public DatabaseBackup {
 protected:
  void SetUp() override {
#ifdef NDEBUG
    // A skip in SetUp leaves this function at once and keeps the test body from running, so no
    // child is started.
    GTEST_SKIP() << "the named points these rounds stop at are compiled out of a release build";
#endif
    DatabaseBackup::SetUp();
  }
};

TEST_F(DatabaseBackupKill, AProcessKilledDuringABackupLeavesTheOldBackupOrTheNewOne) {
  FillSource(TestRows());
  ASSERT_TRUE(Backup(Source, u"b", 0));
  Source.Db().Close(false);
  const std::vector<char> old = FileBytes(BackupPath("b.ZQBBkp"));
  int32_t round = 0, replaced = 0, betweenRenames = 0;
  for (const TKillAt& at : KillRounds({"backup:between-renames"}, 20261216)) {
    SCOPED_TRACE(testing::Message() << "round " << round << " " << at.Point << " " << at.Percent
                                    << " " << at.DelayMs);
    RunKilled(
        World,
        [&](TBackupDatabase& D) { D.Db().Backup(u"b", u"Backups", {}, u"new", 6, true, false, true); },
        at);
    // Whatever the moment: the final name holds a whole backup (the old or
    // the new), or, between the two renames, the old one waits as ".Old"
    // for the next backup or restore of the name. A ".Tmp" may be left.
    const std::string final = BackupPath("b.ZQBBkp");
    if (!std::filesystem::exists(final)) {
      ++betweenRenames;
      ASSERT_TRUE(std::filesystem::exists(final + ".Old"));
      EXPECT_TRUE(FileBytes(final + ".Old") == old);
    } else if (!(FileBytes(final) == old)) {
      ++replaced;
      // Different bytes alone could also be a half-written file. Restoring it into a folder of
      // this round's own, catalogue included, proves that it is a complete backup of four tables.
      TBackupDatabase fresh(World, u"Check" + U16(std::to_string(round)));
      EXPECT_TRUE(fresh.Db().Restore(u"b", u"Backups", {}, true, false, false));
      EXPECT_EQ(fresh.Db().RestoredTables().size(), 4u);
    }
    // The old backup (or the new one) restores; a lone ".Old" is put back.
    EXPECT_TRUE(Source.Db().Restore(u"b", u"Backups", {}, false, false, false));
    EXPECT_TRUE(std::filesystem::exists(final));
    if (!(FileBytes(final) == old)) {
      // The next round starts from the old backup again.
      std::ofstream(final, std::ios::binary).write(old.data(), std::streamsize(old.size()));
    }
    ++round;
  }
  // The round killed at that point, and on a busy machine a timed one too.
  EXPECT_GE(betweenRenames, 1) << "the round held between the renames";
  EXPECT_GE(replaced, 1) << "the round that completed";
  std::cout << "rounds " << round << ", new backup complete " << replaced << "\n";
}

TEST_F(DatabaseBackupKill, AProcessKilledDuringARestoreLeavesEachTableOldOrNew) {
  FillSource(TestRows());
  ASSERT_TRUE(Backup(Source, u"b", 6));
  Source.Db().Close(false);
  const TFiles backedUp = TableFiles(Folder(u"DB"));
  int32_t round = 0, putBack = 0;
  for (const TKillAt& at : KillRounds({"restore:files-moved", "restore:table-filled"}, 20261217)) {
    SCOPED_TRACE(testing::Message() << "round " << round << " " << at.Point << " " << at.Percent
                                    << " " << at.DelayMs);
    // Every round starts from changed tables.
    Source.Db().Open(ltShared);
    // The IDs move on by ten, so round 0 adds 100000 to 100004 and round 1 adds 100010 to 100014.
    // A round that was put back keeps its added rows, which is why the changed state is read
    // afresh each time.
    Fill(Source.Db(), u"Big", 100000 + round * 10, 5);
    Fill(Source.Db(), u"Blobs", 100000 + round * 10, 5);
    Fill(Source.Db(), u"Pub", 100000 + round * 10, 5);
    Source.Db().Close(false);
    const TFiles changed = TableFiles(Folder(u"DB"));
    RunKilled(
        World,
        [&](TBackupDatabase& D) { D.Db().Restore(u"b", u"Backups", {}, false, false, false); },
        at);
    // Must be read before the next open, which removes the mark. A kill by time or by progress may
    // miss the part in which a mark exists, so the rounds with a named point alone require it.
    const bool marked = std::filesystem::exists(Folder(u"DB") + "/ZQBDatabase.ZQBRst");
    putBack += marked;
    if (!at.Point.empty()) {
      EXPECT_TRUE(marked) << "a kill inside a table leaves its mark";
    }
    // The next open puts back a table the kill left half restored.
    Source.Db().Open(ltShared);
    Source.Db().Close(false);
    EXPECT_FALSE(std::filesystem::exists(Folder(u"DB") + "/ZQBDatabase.ZQBRst"));
    const TFiles now = TableFiles(Folder(u"DB"));
    for (const char* table : {"Big", "Blobs", "Secret", "Pub"}) {
      SCOPED_TRACE(table);
      // A table is old if its files all equal the changed state and new if they all equal the
      // backup. A new row file beside an old index rules out both, which is the half-restored
      // case. Secret is not changed between rounds, so it may count as both.
      bool isOld = true, isNew = true;
      // A file of the table that either state has is there.
      for (const TFiles* set : {&changed, &backedUp}) {
        for (const auto& [file, bytes] : *set) {
          // The loop further down sees just the files that are there, so a lost one would slip
          // past it. The dot belongs to the prefix, so that a table is not confused with one whose
          // name merely begins the same way.
          if (file.rfind(std::string(table) + ".", 0) == 0 && now.count(file) == 0)
            isOld = isNew = false;
        }
      }
      for (const auto& [file, bytes] : now) {
        if (file.rfind(std::string(table) + ".", 0) != 0) continue;
        isOld = isOld && changed.count(file) && changed.at(file) == bytes;
        isNew = isNew && backedUp.count(file) && backedUp.at(file) == bytes;
      }
      EXPECT_TRUE(isOld || isNew) << "half restored";
    }
    Source.Db().Open(ltShared);
    EXPECT_GE(RowCount(Source.Db(), u"Big"), TestRows());
    Source.Db().Close(false);
    ++round;
  }
  // The two rounds held at named points are certain to leave a mark; the others add to the count
  // as their moment allows.
  EXPECT_GE(putBack, 2);
  std::cout << "rounds " << round << ", tables put back by the next open " << putBack << "\n";
}

TEST_F(DatabaseBackupKill, AProcessKilledDuringARestoreWithTheCatalogLeavesTheOldDatabaseOrTheNew) {
  FillSource(TestRows());
  ASSERT_TRUE(Backup(Source, u"b", 6));
  Source.Db().Close(false);
  const TFiles backedUp = TableFiles(Folder(u"DB"));
  const std::string mark = Folder(u"DB") + "/ZQBDatabase.ZQBRst";
  int32_t round = 0, putBack = 0, restored = 0;
  for (const TKillAt& at : KillRounds(
           {"restore:catalogued", "restore:files-moved", "restore:table-filled"}, 20261218)) {
    SCOPED_TRACE(testing::Message()
                 << "round " << round << " " << at.Point << " " << at.Percent << " " << at.DelayMs);
    // Every round starts from a catalogue with one more table than the
    // backup's and from changed tables. The parent's databases are fresh
    // for each step: none holds a manager of a table the child's catalogue
    // drops.
    const std::u16string extra = u"Extra" + U16(std::to_string(round));
    int32_t rowsBefore = 0;
    {
      TBackupDatabase before(World, u"DB");
      ChangeSinceTheBackup(before.Db(), extra, 100000 + round * 10);
      before.Db().Open(ltShared);
      // Big's count depends on how earlier rounds ended. From 3000 rows, round 0 starts with 3005;
      // if it is put back, round 1 starts with 3010, and after a completed restore the count
      // begins from 3000 again.
      rowsBefore = RowCount(before.Db(), u"Big");
      before.Db().Close(false);
    }
    const TFiles changed = TableFiles(Folder(u"DB"));
    RunKilled(
        World,
        [&](TBackupDatabase& D) { D.Db().Restore(u"b", u"Backups", {}, true, false, false); }, at);
    if (!at.Point.empty()) {
      EXPECT_TRUE(std::filesystem::exists(mark)) << "a kill inside the restore leaves its mark";
    }
    // The next open puts back the previous catalogue and tables, unless
    // the restore completed.
    TBackupDatabase after(World, u"DB");
    // This has to come before the checks of the mark, as its open does the putting back. The
    // round's extra table exists in the previous catalogue and not in the backup's, so its
    // presence tells which state won.
    const bool old = HasTable(after.Db(), extra);
    EXPECT_FALSE(std::filesystem::exists(mark));
    EXPECT_FALSE(std::filesystem::exists(mark + ".New"));
    (old ? putBack : restored) += 1;
    // One state is chosen for the whole database. A mixture of old and restored tables fails here,
    // while a restore without the catalogue may leave one.
    const TFiles& expected = old ? changed : backedUp;
    const TFiles now = TableFiles(Folder(u"DB"));
    for (const char* table : {"Big", "Blobs", "Secret", "Pub"}) {
      SCOPED_TRACE(table);
      for (const auto& [file, bytes] : expected) {
        if (file.rfind(std::string(table) + ".", 0) != 0) continue;
        ASSERT_EQ(now.count(file), 1u) << file;
        EXPECT_TRUE(now.at(file) == bytes)
            << file << (old ? " is not as before" : " is not restored");
      }
    }
    after.Db().Open(ltShared);
    EXPECT_EQ(RowCount(after.Db(), u"Big"), old ? rowsBefore : TestRows());
    if (old) {
      EXPECT_EQ(RowCount(after.Db(), extra), 5);
    }
    after.Db().Close(false);
    ++round;
  }
  // One for each named point. A kill there comes before the restore is complete, so the previous
  // state has to win.
  EXPECT_GE(putBack, 3) << "the rounds held at the sync points";
  EXPECT_GE(restored, 1) << "the round that completed";
  std::cout << "rounds " << round << ", put back by the next open " << putBack << "\n";
}

}  // namespace

}  // namespace zqbdbbackup_test
