// BACKUP DATABASE and RESTORE DATABASE through a logged-in session with the
// real local database and store managers: the backup lands in the store's
// folder under its final name, a restore brings the rows back, and a backup
// name that would leave the store is the store's error.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/catalog/zqbstores.h"
#include "engine/local/files/zqbrowfile.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;
using zqbsessiontest::ErrorCodeOf;

class SessionBackup : public TSessionDbWorld {
 protected:
  void SetUp() override {
    TSessionDbWorld::SetUp();
    TZQBStore* store = Session().BeginCreateStore(u"s");
    store->SetPath(u"s");
    Session().EndCreateStore(store);
    CreateTable("CREATE TABLE \"t\" (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
  }
  void Insert(int32_t From, int32_t Count) {
    TZQBBaseTable* table = Db().Catalog()->FindTable(nullptr, u"t", nullptr, false, true);
    auto* manager = static_cast<TZQBTableManager*>(Db().TableManagers()->Open(table, ltShared));
    for (int32_t id = From; id < From + Count; ++id) {
      std::unique_ptr<TZQBRowsetRow> row = manager->GetRowsetManager()->CreateNewRow();
      TZQBRowsetRowValues values(manager->GetRowsetManager(), true);
      values.SetRow(row.get());
      values.Clear();
      values.Items(1)->SetAsInteger(id);
      values.Items(2)->SetAsString(u"row");
      int32_t number = 0, version = 0, counter = 0;
      ASSERT_TRUE(manager->Insert(&values, number, version, counter, false));
    }
    manager->Close(false, true, true);
  }
  int32_t Rows() {
    TZQBBaseTable* table = Db().Catalog()->FindTable(nullptr, u"t", nullptr, false, true);
    auto* manager = static_cast<TZQBTableManager*>(Db().TableManagers()->Open(table, ltShared));
    const int32_t rows = manager->GetRowCount();
    manager->Close(false, true, true);
    return rows;
  }
};

TEST_F(SessionBackup, ABackupThroughTheSessionRestoresItsRows) {
  Insert(1, 25);
  ASSERT_TRUE(Session().BackupDatabase(u"db", u"nightly", u"s", {}, u"rows", 6, true, false, true));
  EXPECT_TRUE(std::filesystem::exists(Path("s/nightly.ZQBBkp")));
  EXPECT_FALSE(std::filesystem::exists(Path("s/nightly.Tmp")));
  Insert(100, 5);
  EXPECT_EQ(Rows(), 30);
  // A restore needs the database to itself: this session's own use ends first.
  TZQBDatabaseManager* manager = &Db();
  Session().CloseDatabase(manager);
  ASSERT_TRUE(Session().RestoreDatabase(u"db", u"nightly", u"s", {}, false, false, false));
  Session().OpenDatabase(u"db", ltShared);
  EXPECT_EQ(Rows(), 25);
  EXPECT_EQ(ErrorCodeOf([&] {
              Session().BackupDatabase(u"db", u"../x", u"s", {}, u"", 0, true, false, true);
            }),
            1306);
}

}  // namespace
