// Table optimization, and verification, repair and optimization at database
// level. OPTIMIZE TABLE through the database manager on real files: the new
// row file follows the index order (descending columns too), has no free
// rows and keeps the row IDs and the BLOB values; without an index name the
// primary key's order, and a table without one keeps its row order; backup
// copies of the old files only when asked; the copy leaves no file behind.
// The refusals of the three operations (a read-only database, an unknown
// index), and a failed repair that still ends the repair state. At table
// level: a stopped optimization leaves the new table without the change
// records and header counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbrowfile.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

using namespace zqblocaldbtest;
using zqblocktest::U8;

std::string DataOf(int32_t ID) { return std::string(size_t(300 + ID), char('a' + ID % 26)); }

class DatabaseOptimize : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  TDatabaseSession First{World};

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  void SetUp() override { Db().Open(ltShared); }
  void TearDown() override {
    if (Db().Opened()) Db().Close(false);
  }

  // T (ID INTEGER, Name VARCHAR(20), Data BLOB) with ByNameDesc (Name
  // descending) and, when Keyed, the primary key on ID.
  TZQBBaseTable* CreateTable(const std::u16string& Name, bool Keyed) {
    TZQBBaseTable* table = Db().BeginCreateTable(Name);
    try {
      table->CreateSystemColumns();
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Name", ZQB_DT_CHAR, 20);
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Data", ZQB_DT_BLOB);
      zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"ByNameDesc", ZQBIndexPlain,
                                               {{u"Name", true}});
      if (Keyed)
        zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"PK", ZQBIndexPrimaryKey, {{u"ID", false}});
      Db().EndCreateTable(table);
    } catch (...) {
      Db().CancelCreateTable(table);
      throw;
    }
    return table;
  }
  // Rows (ID, "n<Name>", DataOf(ID)) in the order given; then the rows of
  // the IDs in Deleted are deleted.
  void Fill(const std::u16string& Table, const std::vector<std::pair<int32_t, std::string>>& Rows,
            const std::set<int32_t>& Deleted) {
    TZQBTableManager* m = OpenTable(Db(), Table);
    for (const auto& [id, name] : Rows) {
      std::unique_ptr<TZQBRowsetRow> row = m->GetRowsetManager()->CreateNewRow();
      TZQBRowsetRowValues values(m->GetRowsetManager(), true);
      values.SetRow(row.get());
      values.Clear();
      values.Items(1)->SetAsInteger(id);
      values.Items(2)->SetAsString(zqbpl::Utf8ToUtf16(name));
      const std::string data = DataOf(id);
      values.Items(3)->SetAsBytes(TZQBBytes(data.begin(), data.end()));
      int32_t number = 0, version = 0, counter = 0;
      ASSERT_TRUE(m->Insert(&values, number, version, counter, false));
      values.SetRow(nullptr);
    }
    TZQBRowsetManager* file = m->GetRowsetManager();
    for (int32_t n = 1; n <= file->LastNumber(); ++n) {
      std::unique_ptr<TZQBRowsetRow> row = m->CreateNewRow();
      ASSERT_TRUE(m->ReadRowByNumber(n, row.get()));
      TZQBRowsetRowValues values(file, true);
      values.SetRow(row.get());
      if (Deleted.count(values.Items(1)->AsInteger()) != 0) {
        int32_t counter = row->UpdateCounter();
        m->DeleteTableRow(&values, n, row->Version(), counter);
      }
      values.SetRow(nullptr);
    }
    m->Close(false, true, true);
  }

  struct TStored {
    std::vector<std::string> Rows;  // "ID RowID Name Data-ok", in row-file order
    int32_t RowCount = 0;
    int32_t LastNumber = 0;
    int32_t NextFreeNumber = 0;
    int32_t LastRowID = 0;
    int32_t UnusedIndexPages = 0;
  };
  TStored Stored(const std::u16string& Table) {
    TStored stored;
    TZQBTableManager* m = OpenTable(Db(), Table);
    TZQBRowsetManager* file = m->GetRowsetManager();
    TZQBRowsetRowValues values(file, true);
    for (int32_t n = 1; n <= file->LastNumber(); ++n) {
      TZQBRowsetRow* row = file->GetRow(n, false, 0, 1);
      if (row->Status() != ZQBRowStatusDeleted) {
        values.SetRow(row);
        const int32_t id = values.Items(1)->AsInteger();
        const TZQBBytes data = values.Items(3)->AsBytes();
        const std::string expected = DataOf(id);
        stored.Rows.push_back(std::to_string(id) + " " + U8(values.Items(0)->AsString()) + " " +
                              U8(values.Items(2)->AsString()) + " " +
                              (TZQBBytes(expected.begin(), expected.end()) == data ? "ok" : "bad"));
        values.SetRow(nullptr);
      }
      file->PutRow(row);
    }
    stored.RowCount = m->GetRowCount();
    stored.LastNumber = file->LastNumber();
    stored.NextFreeNumber = file->NextFreeNumber();
    stored.LastRowID = file->LastRowID();
    // Pages of the index file that no tree uses (free or unreachable).
    TZQBIndexManager* index = m->GetIndexManager();
    int64_t used = 0;
    for (const TZQBIndexHeader& header : index->IndexHeaders())
      used += int64_t(header.InternalPages) + header.ExternalPages;
    stored.UnusedIndexPages = int32_t(index->LastNumber() - used);
    m->Close(false, true, true);
    return stored;
  }
  // The files of the database folder.
  std::set<std::string> Files() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Native(World.DatabasePath())))
      names.insert(entry.path().filename().string());
    return names;
  }
  static std::set<std::string> TableFiles(const std::set<std::string>& All) {
    std::set<std::string> names;
    for (const std::string& name : All)
      if (name.rfind("ZQBDatabase.", 0) != 0) names.insert(name);
    return names;
  }
};

// The new row file follows the index (a descending one), has no free rows,
// keeps each row's ID and value; no backup copies and no file of the copy
// stay; the table verifies clean afterwards.
TEST_F(DatabaseOptimize, TheRowsFollowTheIndexWithoutFreeRowsAndKeepTheirIDs) {
  CreateTable(u"T", true);
  Fill(u"T", {{5, "n5"}, {3, "n3"}, {9, "n9"}, {1, "n1"}, {7, "n7"}}, {9, 3});
  const TStored before = Stored(u"T");
  ASSERT_EQ(before.RowCount, 3);
  ASSERT_NE(before.NextFreeNumber, 0);
  // Row IDs were given in insert order: 5 -> 1, 1 -> 4, 7 -> 5.
  EXPECT_EQ(before.Rows, (std::vector<std::string>{"5 1 n5 ok", "1 4 n1 ok", "7 5 n7 ok"}));

  Db().OptimizeTable(u"T", u"ByNameDesc", false);
  const TStored after = Stored(u"T");
  EXPECT_EQ(after.Rows, (std::vector<std::string>{"7 5 n7 ok", "5 1 n5 ok", "1 4 n1 ok"}));
  EXPECT_EQ(after.RowCount, 3);
  EXPECT_EQ(after.LastNumber, 3);
  EXPECT_EQ(after.NextFreeNumber, 0);
  // The header counters are the table's: the next row ID follows the old.
  EXPECT_EQ(after.LastRowID, before.LastRowID);
  // The new index file holds only the pages its trees use.
  EXPECT_EQ(after.UnusedIndexPages, 0);
  EXPECT_EQ(TableFiles(Files()), (std::set<std::string>{"T.ZQBBlb", "T.ZQBIdx", "T.ZQBTbl"}));
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);
  EXPECT_FALSE(FindTable(Db(), u"T")->Maintaining());
  EXPECT_FALSE(Db().VerifyTable(u"T", false));
}

// Index pages that no tree uses any more (freed by deletes) do not come
// along: the new index file holds only the pages of its trees.
TEST_F(DatabaseOptimize, IndexPagesNoTreeUsesAreReclaimed) {
  CreateTable(u"T", true);
  std::vector<std::pair<int32_t, std::string>> rows;
  std::set<int32_t> deleted;
  for (int32_t id = 1; id <= 400; ++id) {
    rows.emplace_back(id, "name" + std::to_string(100000 + id));
    if (id % 10 != 0) deleted.insert(id);
  }
  Fill(u"T", rows, deleted);
  const TStored before = Stored(u"T");
  ASSERT_EQ(before.RowCount, 40);
  ASSERT_GT(before.UnusedIndexPages, 0);
  Db().OptimizeTable(u"T", u"", false);
  const TStored after = Stored(u"T");
  EXPECT_EQ(after.RowCount, 40);
  EXPECT_EQ(after.UnusedIndexPages, 0);
  EXPECT_EQ(after.LastNumber, 40);
  EXPECT_FALSE(Db().VerifyTable(u"T", false));
}

// Without an index name the primary key orders the rows; BackupFiles keeps
// the old files as backup copies.
TEST_F(DatabaseOptimize, WithoutAnIndexNameThePrimaryKeyOrdersAndBackupCopiesStayWhenAsked) {
  CreateTable(u"T", true);
  Fill(u"T", {{5, "n5"}, {3, "n3"}, {9, "n9"}, {1, "n1"}}, {});
  const std::vector<char> oldRows = FileBytes(Native(World.DatabasePath()) + "/T.ZQBTbl");
  Db().OptimizeTable(u"T", u"", true);
  const TStored after = Stored(u"T");
  EXPECT_EQ(after.Rows,
            (std::vector<std::string>{"1 4 n1 ok", "3 2 n3 ok", "5 1 n5 ok", "9 3 n9 ok"}));
  EXPECT_EQ(TableFiles(Files()),
            (std::set<std::string>{"T.ZQBBlb", "T.ZQBBlb.Old", "T.ZQBIdx", "T.ZQBIdx.Old",
                                   "T.ZQBTbl", "T.ZQBTbl.Old"}));
  EXPECT_EQ(FileBytes(Native(World.DatabasePath()) + "/T.ZQBTbl.Old"), oldRows);
}

// A table without a primary key and no index named keeps its row order;
// the deleted rows stay behind.
TEST_F(DatabaseOptimize, ATableWithoutAPrimaryKeyKeepsItsRowOrder) {
  CreateTable(u"N", false);
  Fill(u"N", {{5, "n5"}, {3, "n3"}, {9, "n9"}, {1, "n1"}}, {3});
  Db().OptimizeTable(u"N", u"", false);
  const TStored after = Stored(u"N");
  EXPECT_EQ(after.Rows, (std::vector<std::string>{"5 1 n5 ok", "9 3 n9 ok", "1 4 n1 ok"}));
  EXPECT_EQ(after.LastNumber, 3);
  EXPECT_EQ(after.NextFreeNumber, 0);
}

// An unknown index is refused before anything changes.
TEST_F(DatabaseOptimize, AnUnknownIndexChangesNothing) {
  CreateTable(u"T", true);
  Fill(u"T", {{2, "n2"}, {1, "n1"}}, {});
  const std::vector<char> rows = FileBytes(Native(World.DatabasePath()) + "/T.ZQBTbl");
  const TRaised raised = Raised([&] { Db().OptimizeTable(u"T", u"Missing", false); });
  EXPECT_NE(raised.Code, 0);
  EXPECT_NE(raised.Message.find("Missing"), std::string::npos) << raised.Message;
  EXPECT_EQ(FileBytes(Native(World.DatabasePath()) + "/T.ZQBTbl"), rows);
  EXPECT_EQ(TableFiles(Files()), (std::set<std::string>{"T.ZQBBlb", "T.ZQBIdx", "T.ZQBTbl"}));
}

// Verification, repair and optimization of a read-only database are 403.
TEST_F(DatabaseOptimize, AReadOnlyDatabaseRefusesAllThree) {
  CreateTable(u"T", true);
  Fill(u"T", {{1, "n1"}}, {});
  Db().Close(false);
  const std::string catalogue = Native(World.DatabasePath()) + "/ZQBDatabase.ZQBCat";
  ASSERT_EQ(chmod(catalogue.c_str(), 0444), 0);
  TDatabaseSession reader(World);
  reader.Manager->Open(ltShared);
  ASSERT_TRUE(reader.Entry.ReadOnly());
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"VERIFY TABLE T", [&] { reader.Manager->VerifyTable(u"T", false); }},
      {"REPAIR TABLE T", [&] { reader.Manager->RepairTable(u"T", false); }},
      {"OPTIMIZE TABLE T", [&] { reader.Manager->OptimizeTable(u"T", u"", false); }},
  };
  for (const auto& [text, action] : cases) {
    const TRaised raised = Raised(action);
    EXPECT_EQ(raised.Code, 403) << text;
    EXPECT_EQ(raised.Message,
              "The database DB is read-only and this operation cannot be performed (" + text + ")");
  }
  reader.Manager->Close(false);
  chmod(catalogue.c_str(), 0644);
}

// A repair that fails (a file of the table is missing) still ends the
// repair state, so that the file checks apply again.
TEST_F(DatabaseOptimize, AFailedRepairEndsTheRepairState) {
  TZQBBaseTable* table = CreateTable(u"T", true);
  Fill(u"T", {{1, "n1"}}, {});
  std::filesystem::remove(Native(World.DatabasePath()) + "/T.ZQBIdx");
  const TRaised raised = Raised([&] { Db().RepairTable(u"T", false); });
  EXPECT_EQ(raised.Code, 100) << raised.Message;
  EXPECT_FALSE(table->ObjectState().Contains(osInRepair));
}

// Verify and repair through the database: a damaged row is found, mended,
// and the table verifies clean.
TEST_F(DatabaseOptimize, VerifyAndRepairTableFindAndMend) {
  TZQBBaseTable* table = CreateTable(u"T", true);
  Fill(u"T", {{1, "n1"}, {2, "n2"}}, {});
  EXPECT_FALSE(Db().VerifyTable(u"T", false));
  // Row 2's string count beyond the column's 20 characters.
  TZQBTableManager* m = OpenTable(Db(), u"T");
  const int64_t at = ZQBRowsetAvailableHeaderSize + m->GetRowsetManager()->BufferSize() +
                     table->Columns()->FindColumn(u"Name", true)->RowOffset() + 1;
  m->Close(false, true, true);
  Db().TableManagers()->RemoveAllUnused();
  {
    std::fstream file(Native(World.DatabasePath()) + "/T.ZQBTbl",
                      std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(at);
    file.put(char(30));
  }
  EXPECT_TRUE(Db().VerifyTable(u"T", true) == false);  // structure only: rows not read
  EXPECT_TRUE(Db().VerifyTable(u"T", false));
  EXPECT_TRUE(Db().RepairTable(u"T", false));
  EXPECT_FALSE(Db().VerifyTable(u"T", false));
  EXPECT_FALSE(table->ObjectState().Contains(osInRepair));
}

}  // namespace

// ---- Table level --------------------------------------------------------------------------

namespace zqbtablemgrtest {
namespace {

class TOptimizeSession : public TTestSession {
 public:
  using TTestSession::TTestSession;
  int64_t GetNextTimeStamp() override { return ++Clock; }
  int64_t Clock = 1000;
};

class TableOptimize : public TTableManagerWorld {
 protected:
  void SetUp() override {
    FSessions.push_back(std::make_unique<TOptimizeSession>(Files, Folder.Path()));
    FSessions.back()->BuildTables();
  }
  TZQBBaseTable* MakeTable(const std::string& Name, int32_t LockSlot) {
    TZQBBaseTable* table = Session().World.CreateTable(
        "CREATE TABLE \"" + Name + "\" (ID INTEGER, Name VARCHAR(10), CONSTRAINT pk_" + Name +
        " PRIMARY KEY (ID))");
    table->SetLockSlot(LockSlot);
    table->SetIsPublished(true);
    TZQBColumns* columns = table->Columns();
    for (int32_t i = 0; i < columns->Count(); ++i)
      columns->GetColumn(i)->SetOldPosition(columns->GetColumn(i)->Position());
    return table;
  }
};

// A stopped optimization answers False and leaves the new table without the
// change records and without the old table's header counters.
TEST_F(TableOptimize, AStoppedOptimizationCopiesNoChangeRecordsOrCounters) {
  TTestSession& s = Session();
  TZQBBaseTable* source = MakeTable("Src", 5);
  TZQBBaseTable* target = MakeTable("Dst", 6);
  TZQBTableManager* m = s.Open(source, ltExclusive);
  for (int32_t id = 1; id <= 10; ++id) {
    TTestRow row(m);
    row[1]->SetAsInteger(id);
    row[2]->SetAsString(u"x");
    ASSERT_TRUE(m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  }
  // A counter the rows themselves cannot give the new table.
  m->GetRowsetManager()->SetLastRowID(1000);
  TZQBIndex* primary = source->Indexes()->GetIndex(
      source->Indexes()->GetIndexNumberForType(ZQBIndexPrimaryKey));
  for (const bool stop : {true, false}) {
    SCOPED_TRACE(stop);
    TZQBTableManager* copy = s.Open(target, ltExclusive);
    copy->Empty(true);
    s.CancelAtPercent = stop ? 50 : -1;
    s.Messages.clear();
    EXPECT_EQ(m->Optimize(copy, primary), !stop);
    EXPECT_EQ(U8(s.Messages.front()).rfind("log Optimization of the table Src started at ", 0), 0u);
    EXPECT_EQ(U8(s.Messages.back()).rfind("log Optimization of the table Src ended at ", 0), 0u);
    if (stop) {
      EXPECT_LT(copy->GetRowCount(), 10);
      EXPECT_EQ(copy->GetPublishedUpdatesManager()->LastNumber(), 0);
      EXPECT_LE(copy->GetRowsetManager()->LastRowID(), 10);
    } else {
      EXPECT_EQ(copy->GetRowCount(), 10);
      EXPECT_EQ(copy->GetPublishedUpdatesManager()->LastNumber(),
                m->GetPublishedUpdatesManager()->LastNumber());
      EXPECT_EQ(copy->GetRowsetManager()->LastRowID(), 1000);
    }
    s.Close(copy);
  }
  s.CancelAtPercent = -1;
  s.Close(m);
}

// A row whose key another row holds too (written while the source's inserts
// left the indexes alone): the copy, which takes its rows in bulk and finds
// the duplicate only when it builds the key's index, does not keep that
// result. The rows go again one insert at a time, which fails at the row an
// insert always failed at, with its one line.
TEST_F(TableOptimize, ADuplicateKeyFailsAtItsRowWithItsOneLine) {
  TTestSession& s = Session();
  TZQBBaseTable* source = MakeTable("Src", 5);
  TZQBBaseTable* target = MakeTable("Dst", 6);
  TZQBTableManager* m = s.Open(source, ltExclusive);
  auto insert = [&](int32_t ID) {
    TTestRow row(m);
    row[1]->SetAsInteger(ID);
    row[2]->SetAsString(u"x" + zqbtabletest::U16(std::to_string(ID)));
    ASSERT_TRUE(m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  };
  for (int32_t id = 1; id <= 7; ++id) insert(id);
  // The last write: a row the key does not count is refused by the next.
  m->SetDeferIndexKeys(true);
  insert(3);
  m->SetDeferIndexKeys(false);
  TZQBTableManager* copy = s.Open(target, ltExclusive);
  s.Messages.clear();
  int32_t code = 0;
  try {
    m->Optimize(copy, nullptr);
  } catch (const EZQBException& E) {
    code = E.ErrorCode();
  }
  EXPECT_EQ(code, ZQBConstraintViolationErrorCode);
  std::vector<std::string> lines;
  for (const std::u16string& message : s.Messages)
    if (message.rfind(u"log ", 0) == 0) lines.push_back(U8(message.substr(4)));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("Optimization of the table Src started at ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("The optimization could not complete due to an error with the row 3 (", 0),
            0u)
      << lines[1];
  EXPECT_NE(lines[1].find("Duplicate key 3 found"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2].rfind("Optimization of the table Src ended at ", 0), 0u);
  // The copy keeps none of it.
  EXPECT_EQ(copy->GetRowCount(), 0);
  s.Close(copy);
  s.Close(m);
}

}  // namespace
}  // namespace zqbtablemgrtest
