// SAVE UPDATES and LOAD UPDATES of 100,000 changed rows.
//
//   Updates/Save  the change records of 100,000 inserted rows of a published
//                 table ("Parent": ID INTEGER primary key, Name VARCHAR(20))
//                 written into an update file (compression 0), the file
//                 flushed and renamed; the records stay in the table
//   Updates/Load  that file applied to a fresh copy of the database inside
//                 one transaction (every row inserted through the table
//                 manager, its change record logged again with the route)
//
// Rows per second are the items. Every run checks its work: the file's size
// against the records, the loaded table's row count.
//
// Files live in a folder of this process under TMPDIR, removed at exit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbstores.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/catalog/zqbtableworld.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"

namespace {

using namespace zqblocaldbtest;

constexpr int32_t kRows = 100000;

class TStoreSession : public TZQBLocalStoreSession {
 public:
  explicit TStoreSession(TSessionDouble& Session) : FSession(Session) {}
  TZQBLockManager& ConfigLockManager() override { return FSession.ConfigLocks; }
  TZQBEngineManagerSettings& EngineSettings() override { return FSession.Settings; }
  void LogException(const std::exception&, int32_t) override {}
  void StartProgress() override {}
  void EndProgress() override {}
  bool SetProgress(int32_t) override { return true; }
  void ReportCopyFileStatus(int32_t, TZQBConfigObject*, const std::u16string&) override {}
  [[noreturn]] void RaiseStoreFileReadError(TZQBStore*, const std::u16string& Name) override {
    throw EZQBException(1306, u"Error reading from the file " + Name);
  }
  [[noreturn]] void RaiseStoreFileWriteError(TZQBStore*, const std::u16string& Name) override {
    throw EZQBException(1306, u"Error writing to the file " + Name);
  }

 private:
  TSessionDouble& FSession;
};

// One database with the published table "Parent" and the store "Updates".
struct TSite {
  TSite(TDatabaseWorld& World, const std::u16string& DbPath, const std::u16string& StorePath)
      : Session(World, World.Files, DbPath), Stores(Session.Session),
        Manager(&Store, &World.Files, &Stores) {
    Store.SetName(u"Updates");
    Store.SetPath(StorePath);
    Session.Session.OnOpenLocalStore = [this](const std::u16string&, TZQBLockType Lock) {
      Manager.Open(Lock);
      return &Manager;
    };
    TZQBLocalDatabaseManager& db = Db();
    db.Open(ltShared);
    db.CatalogManager()->BeginUpdate();
    TZQBSchema* schema = db.Catalog()->DefaultSchema();
    auto* table = static_cast<TZQBBaseTable*>(
        schema->Tables()->GetNewObject(db.SessionManager()->CurrentUser()));
    table->SetName(u"Parent");
    table->SetInternalName(u"Parent");
    table->CreateSystemColumns();
    schema->Tables()->Add(table);
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Name", ZQB_DT_CHAR, 20);
    table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
    auto* key = static_cast<TZQBConstraint*>(table->Constraints()->GetNewObject());
    key->SetName(u"pk_Parent");
    key->SetConstraintType(ZQBConstraintPrimaryKey);
    key->ConstraintColumns()->AddColumn(table->Columns()->FindColumn(u"ID", true));
    table->Constraints()->Add(key);
    zqbtabletest::TTableWorld::AddEnforcingIndex(table, key);
    table->CheckForPrimaryKeyConstraint();
    table->SetLockSlot(1);
    table->GrantDefaultPrivileges();
    db.CatalogManager()->EndUpdate();
    db.Publish({u"Parent"}, 1);
  }
  ~TSite() { Db().Close(false); }
  TZQBLocalDatabaseManager& Db() { return *Session.Manager; }

  TDatabaseSession Session;
  TStoreSession Stores;
  TZQBStore Store;
  TZQBLocalStoreManager Manager;
};

void InsertRows(TSite& Site) {
  TZQBLocalDatabaseManager& db = Site.Db();
  db.StartTransaction({u"Parent"}, -1);
  TZQBTableManager* m = OpenTable(db, u"Parent");
  std::unique_ptr<TZQBRowsetRow> row = m->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(m->GetRowsetManager(), true);
  for (int32_t id = 1; id <= kRows; ++id) {
    row->Initialize();
    values.SetRow(row.get());
    values.Clear();
    values.Items(1)->SetAsInteger(id);
    values.Items(2)->SetAsString(u"row name");
    int32_t number = 0, version = 0, counter = 0;
    m->Insert(&values, number, version, counter, false);
  }
  m->Close(false, true, true);
  db.Commit(false, false);
}

int32_t CountRows(TSite& Site) {
  TZQBTableManager* m = OpenTable(Site.Db(), u"Parent");
  const int32_t count = m->GetRowCount();
  m->Close(false, true, true);
  return count;
}

// The source database with its 100,000 change records, made once.
struct TSource {
  TSource()
      : Folder(zqbbench::BenchFolder("updates").u16string() + u"/"),
        Site(World, Folder + u"A", Folder + u"store") {
    InsertRows(Site);
  }
  TDatabaseWorld World;
  std::u16string Folder;
  TSite Site;
};

TSource& Source() {
  static TSource* source = new TSource();
  return *source;
}

void BM_Updates_Save(benchmark::State& State) {
  TSource& source = Source();
  for (auto _ : State) {
    if (!source.Site.Db().SaveUpdates(u"bench", u"Updates", {u"Parent"}, false, u"bench", 0,
                                      false))
      State.SkipWithError("the save stopped");
  }
  const auto size = std::filesystem::file_size(
      std::filesystem::path(zqbpl::Utf16ToUtf8(source.Folder)) / "store" / "bench.ZQBUpd");
  if (size < uint64_t(kRows) * 20) State.SkipWithError("the file misses records");
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

void BM_Updates_Load(benchmark::State& State) {
  TSource& source = Source();
  source.Site.Db().SaveUpdates(u"load", u"Updates", {u"Parent"}, false, u"bench", 0, false);
  int32_t round = 0;
  for (auto _ : State) {
    State.PauseTiming();
    auto target = std::make_unique<TSite>(source.World,
                                          source.Folder + u"B" + zqbpl::Utf8ToUtf16(
                                                                     std::to_string(++round)),
                                          source.Folder + u"store");
    State.ResumeTiming();
    target->Db().LoadUpdates(u"load", u"Updates", {u"Parent"}, 0);
    State.PauseTiming();
    if (CountRows(*target) != kRows) State.SkipWithError("a loaded row is missing");
    target.reset();
    State.ResumeTiming();
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * kRows);
}

BENCHMARK(BM_Updates_Save)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Updates_Load)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
