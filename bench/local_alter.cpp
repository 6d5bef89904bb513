// Table alteration against SQLite, side by side in one run on one disk: one
// table of 1,000,000 rows in each engine,
//
//   t  id INTEGER primary key, name VARCHAR(40) (a distinct name of 40
//      characters), tag VARCHAR(20) with an index of its own, qty INTEGER
//      (distinct), code VARCHAR(20) compared ignoring case (ours: the
//      collation ENU_CI, SQLite: COLLATE NOCASE; distinct in mixed case)
//
//   Alter/AddColumn    ALTER TABLE "t" ADD COLUMN "extra" INTEGER
//   Alter/Retype       ALTER TABLE "t" ALTER COLUMN "qty" AS BIGINT
//   Alter/CreateIndex  CREATE INDEX "ByName" ON "t" ("name")
//   Alter/CreateIndexInt     CREATE INDEX "ByQty" ON "t" ("qty")
//   Alter/CreateIndexNoCase  CREATE INDEX "ByCode" ON "t" ("code")
//   Sqlite/AddColumn   ALTER TABLE t ADD COLUMN extra INTEGER (SQLite only
//                      rewrites the schema text: no row is touched)
//   Sqlite/Retype      the usual rebuild, in one transaction: CREATE TABLE of
//                      the new definition, INSERT ... SELECT with the column
//                      CAST, DROP TABLE, ALTER TABLE ... RENAME TO and the tag
//                      index made again
//   Sqlite/CreateIndex CREATE INDEX ByName ON t(name)
//   Sqlite/CreateIndexInt, Sqlite/CreateIndexNoCase  the same two on SQLite
//
// Every run builds its own table (untimed) and times the one statement; the
// figure is rows per second (rows/s). Each checks its result afterwards: the
// row count, the new column present with its type (a retyped value read
// back), the new index in the catalogue and a look-up by name finding its one
// row (ours also says whether the plan names the index: counter "used").
//
// Ours runs each statement through a local statement manager of a logged-in
// session (prepare and execute), with FlushWrites off as synchronous is for
// SQLite, and both sides get caches of the same size (256 MB: SQLite's page
// cache, our table's row and index caches). ZQB_ALTER_ROWS sets the row count
// (ZQB_ALTER_ROWS=100000 for a quick run), ZQB_ALTER_CACHE_MB the caches (0:
// each engine's default). Files live in a folder of this process under
// TMPDIR, removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

ZQB_BENCH_PEER("BM_Alter_AddColumn", "BM_Sqlite_AddColumn");
ZQB_BENCH_PEER("BM_Alter_Retype", "BM_Sqlite_Retype");
ZQB_BENCH_PEER("BM_Alter_CreateIndex", "BM_Sqlite_CreateIndex");
ZQB_BENCH_PEER("BM_Alter_CreateIndexInt", "BM_Sqlite_CreateIndexInt");
ZQB_BENCH_PEER("BM_Alter_CreateIndexNoCase", "BM_Sqlite_CreateIndexNoCase");

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("ZQB_ALTER_ROWS");
    const long value = text != nullptr ? std::strtol(text, nullptr, 10) : 0;
    return value > 0 && value <= 100000000 ? int32_t(value) : 1000000;
  }();
  return rows;
}

// The cache of each side in MB (ZQB_ALTER_CACHE_MB): SQLite's page cache and
// our table's row and index caches. 0 leaves both engines' defaults.
int32_t CacheMegabytes() {
  static const int32_t megabytes = [] {
    const char* text = std::getenv("ZQB_ALTER_CACHE_MB");
    const long value = text != nullptr && *text ? std::strtol(text, nullptr, 10) : 256;
    return value >= 0 && value <= 1024 ? int32_t(value) : 256;
  }();
  return megabytes;
}

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("alter"); }

// Row I's values, the same in both engines: a distinct 40-character name, one
// of 1,000 tags, a quantity that still fits an INTEGER.
std::string NameOf(int32_t I) {
  std::string name = "name-" + std::to_string(10000000 + (int64_t(I) * 7919) % 10000019) + "-";
  name.resize(40, 'x');
  return name;
}
std::string TagOf(int32_t I) { return "tag-" + std::to_string(I % 1000); }
int32_t QtyOf(int32_t I) { return int32_t((int64_t(I) * 37) % 2000000000); }
// Twenty letters and digits, distinct even ignoring case (the digits of a
// permutation of the row numbers), the letters' case varying from row to row.
std::string CodeOf(int32_t I) {
  const std::string digits = std::to_string(10000000 + (int64_t(I) * 7919) % 10000019);
  std::string code;
  for (int32_t k = 0; code.size() < 20; ++k) {
    code += char(((I >> (k % 16)) & 1 ? 'A' : 'a') + (I / 7 + k * 5) % 26);
    if (size_t(k) < digits.size()) code += digits[size_t(k)];
  }
  code.resize(20);
  return code;
}

// ---- Ours -----------------------------------------------------------------------------------

struct TOurs {
  explicit TOurs(const std::string& Leaf) {
    std::filesystem::create_directories(BenchFolder() / Leaf);
    Engine = zqbsessiontest::OpenEngine((BenchFolder() / Leaf).string() + "/");
    World = std::make_unique<TSessionDb>(*Engine);
  }
  ~TOurs() {
    World.reset();
    Engine.reset();
  }
  TZQBLocalDatabaseManager& Db() { return *World->Database; }

  // Prepares and executes one statement; false (with Error) when it failed.
  bool Run(const std::string& Text) {
    try {
      TZQBLocalStatementManager statement(&Db());
      statement.Prepare(U16(Text));
      std::unique_ptr<TZQBCursor> result(statement.Execute());
      return true;
    } catch (const EZQBException& E) {
      Error = Text + ": " + U8(E.ErrorMsg());
    } catch (const std::exception& E) {
      Error = Text + ": " + E.what();
    }
    return false;
  }
  // The first column of a query's first row as text ("" without a row); the
  // plan text in Plan when asked for.
  std::string Scalar(const std::string& Text, std::u16string* Plan = nullptr) {
    TZQBLocalStatementManager statement(&Db());
    statement.SetWantExecutionPlan(Plan != nullptr);
    statement.Prepare(U16(Text));
    std::unique_ptr<TZQBCursor> result(statement.Execute());
    std::string value;
    if (result) {
      TCursorRow row(result.get());
      result->First();
      if (!result->IsEOF()) {
        result->GetCurrentRow(row.get(), false);
        // A live result holds the whole table row: the first select column's
        // place in it.
        TZQBCursorColumns* columns = result->CursorColumns();
        TZQBValue* first = row.get()->Values()->Items(
            columns->GetCursorColumn(0)->SourceColumn()->Position());
        value = first->GetNull() ? "NULL" : U8(first->AsString());
      }
    }
    if (Plan != nullptr) *Plan = statement.ExecutionPlan();
    return value;
  }
  TZQBBaseTable* Table() {
    return Db().Catalog()->FindTable(nullptr, u"t", nullptr, true, false);
  }

  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
  std::string Error;
};

// A database of its own with t filled in one update bracket.
std::unique_ptr<TOurs> BuildOurs(const std::string& Leaf) {
  auto ours = std::make_unique<TOurs>(Leaf);
  std::string caches;
  if (CacheMegabytes() > 0)
    caches = " MAX ROW BUFFER SIZE " + std::to_string(CacheMegabytes() << 20) +
             " MAX INDEX BUFFER SIZE " + std::to_string(CacheMegabytes() << 20);
  if (!ours->Run("CREATE TABLE \"t\" (\"id\" INTEGER, \"name\" VARCHAR(40), \"tag\" VARCHAR(20), "
                 "\"qty\" INTEGER, \"code\" VARCHAR(20) COLLATE \"ENU_CI\", PRIMARY KEY (\"id\"))" +
                 caches) ||
      !ours->Run("CREATE INDEX \"ByTag\" ON \"t\" (\"tag\")"))
    throw std::runtime_error(ours->Error);
  auto* cursor = static_cast<TZQBLocalCursor*>(ours->Db().OpenTable(u"", u"t", false, false));
  {
    TCursorRow row(cursor);
    cursor->BeginUpdate();
    for (int32_t i = 1; i <= Rows(); ++i) {
      cursor->InitializeRow(row.get());
      row[u"id"]->SetAsInteger(i);
      row[u"name"]->SetAsString(U16(NameOf(i)));
      row[u"tag"]->SetAsString(U16(TagOf(i)));
      row[u"qty"]->SetAsInteger(QtyOf(i));
      row[u"code"]->SetAsString(U16(CodeOf(i)));
      cursor->Insert(row.get());
    }
    cursor->EndUpdate();
  }
  TZQBCursor* plain = cursor;
  CloseCursor(ours->Db(), plain);
  return ours;
}

// Runs Statement once on a table of its own; Check answers what is wrong
// with the result ("" when nothing).
template <typename TCheck>
void RunOurs(benchmark::State& State, const std::string& Leaf, const std::string& Statement,
             TCheck Check) {
  std::unique_ptr<TOurs> ours;
  try {
    ours = BuildOurs(Leaf);
  } catch (const std::exception& E) {
    State.SkipWithError((std::string("setting up failed: ") + E.what()).c_str());
    for (auto _ : State) {
    }
    return;
  }
  int64_t done = 0;
  for (auto _ : State) {
    if (!ours->Run(Statement)) {
      State.SkipWithError(ours->Error.c_str());
      return;
    }
    done += Rows();
  }
  std::string fault;
  try {
    if (ours->Scalar("SELECT COUNT(*) FROM \"t\"") != std::to_string(Rows()))
      fault = "the row count changed";
    else
      fault = Check(*ours, State);
  } catch (const EZQBException& E) {
    fault = "checking failed: " + U8(E.ErrorMsg());
  } catch (const std::exception& E) {
    fault = std::string("checking failed: ") + E.what();
  }
  if (!fault.empty()) State.SkipWithError(fault.c_str());
  State.counters["rows/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
}

// The row in the middle of the table, by key.
int32_t Probe() { return Rows() / 2 + 1; }

void BM_Alter_AddColumn(benchmark::State& State) {
  RunOurs(State, "add", "ALTER TABLE \"t\" ADD COLUMN \"extra\" INTEGER",
          [](TOurs& Ours, benchmark::State&) -> std::string {
            TZQBColumn* column = Ours.Table()->Columns()->FindColumn(u"extra", false);
            if (column == nullptr || column->DataType() != ZQB_DT_INTEGER)
              return "the new column is missing";
            const std::string id = std::to_string(Probe());
            if (Ours.Scalar("SELECT \"extra\" FROM \"t\" WHERE \"id\" = " + id) != "NULL" ||
                Ours.Scalar("SELECT \"name\" FROM \"t\" WHERE \"id\" = " + id) != NameOf(Probe()))
              return "a row lost its values";
            return "";
          });
}

void BM_Alter_Retype(benchmark::State& State) {
  RunOurs(State, "retype", "ALTER TABLE \"t\" ALTER COLUMN \"qty\" AS BIGINT",
          [](TOurs& Ours, benchmark::State&) -> std::string {
            TZQBColumn* column = Ours.Table()->Columns()->FindColumn(u"qty", false);
            if (column == nullptr || column->DataType() != ZQB_DT_BIGINT)
              return "the column was not retyped";
            if (Ours.Scalar("SELECT \"qty\" FROM \"t\" WHERE \"id\" = " + std::to_string(Probe())) !=
                std::to_string(QtyOf(Probe())))
              return "a retyped value was lost";
            if (Ours.Table()->Indexes()->FindByName(u"ByTag", false) == nullptr)
              return "the tag index was lost";
            return "";
          });
}

void BM_Alter_CreateIndex(benchmark::State& State) {
  RunOurs(State, "index", "CREATE INDEX \"ByName\" ON \"t\" (\"name\")",
          [](TOurs& Ours, benchmark::State& S) -> std::string {
            if (Ours.Table()->Indexes()->FindByName(u"ByName", false) == nullptr)
              return "the index is missing";
            std::u16string plan;
            if (Ours.Scalar("SELECT COUNT(*) FROM \"t\" WHERE \"name\" = '" + NameOf(Probe()) + "'",
                            &plan) != "1")
              return "the look-up by name did not find its row";
            S.counters["used"] = plan.find(u"ByName") != std::u16string::npos ? 1 : 0;
            return "";
          });
}

// A CREATE INDEX over Column and a look-up of the middle row by its value
// (Literal) through it.
void RunOursCreateIndex(benchmark::State& State, const std::string& Leaf, const std::string& Name,
                        const std::string& Column, const std::string& Literal) {
  RunOurs(State, Leaf, "CREATE INDEX \"" + Name + "\" ON \"t\" (\"" + Column + "\")",
          [=](TOurs& Ours, benchmark::State& S) -> std::string {
            if (Ours.Table()->Indexes()->FindByName(U16(Name), false) == nullptr)
              return "the index is missing";
            std::u16string plan;
            if (Ours.Scalar("SELECT COUNT(*) FROM \"t\" WHERE \"" + Column + "\" = " + Literal,
                            &plan) != "1")
              return "the look-up through the new index did not find its row";
            S.counters["used"] = plan.find(U16(Name)) != std::u16string::npos ? 1 : 0;
            return "";
          });
}

// The middle row's code in another case: the index finds it ignoring case.
std::string OtherCase(std::string Text) {
  for (char& c : Text) c = std::islower(static_cast<unsigned char>(c)) ? char(std::toupper(c)) : char(std::tolower(c));
  return Text;
}

void BM_Alter_CreateIndexInt(benchmark::State& State) {
  RunOursCreateIndex(State, "indexint", "ByQty", "qty", std::to_string(QtyOf(Probe())));
}

void BM_Alter_CreateIndexNoCase(benchmark::State& State) {
  RunOursCreateIndex(State, "indexnocase", "ByCode", "code", "'" + OtherCase(CodeOf(Probe())) + "'");
}

// ---- SQLite ---------------------------------------------------------------------------------

struct TSqlite {
  explicit TSqlite(const std::string& Leaf) {
    const std::string path = (BenchFolder() / (Leaf + ".db")).string();
    sqlite3_open(path.c_str(), &FDb);
    Exec("PRAGMA synchronous=OFF");
    if (CacheMegabytes() > 0) Exec("PRAGMA cache_size=-" + std::to_string(CacheMegabytes() * 1024));
  }
  ~TSqlite() { sqlite3_close(FDb); }
  bool Exec(const std::string& Sql) {
    return sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // The first column of a query's first row as text ("" without a row).
  std::string Scalar(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    std::string value;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
      const unsigned char* text = sqlite3_column_text(statement, 0);
      value = text != nullptr ? reinterpret_cast<const char*>(text) : "NULL";
    }
    sqlite3_finalize(statement);
    return value;
  }
  sqlite3* FDb = nullptr;
};

std::unique_ptr<TSqlite> BuildSqlite(const std::string& Leaf) {
  auto db = std::make_unique<TSqlite>(Leaf);
  db->Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(40), tag VARCHAR(20), qty INTEGER, "
           "code VARCHAR(20) COLLATE NOCASE)");
  db->Exec("CREATE INDEX ByTag ON t(tag)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db->FDb, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", -1, &insert, nullptr);
  db->Exec("BEGIN");
  for (int32_t i = 1; i <= Rows(); ++i) {
    const std::string name = NameOf(i);
    const std::string tag = TagOf(i);
    const std::string code = CodeOf(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, tag.data(), int(tag.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 4, QtyOf(i));
    sqlite3_bind_text(insert, 5, code.data(), int(code.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  db->Exec("COMMIT");
  sqlite3_finalize(insert);
  return db;
}

template <typename TCheck>
void RunSqlite(benchmark::State& State, const std::string& Leaf, const std::string& Script,
               TCheck Check) {
  std::unique_ptr<TSqlite> db = BuildSqlite(Leaf);
  int64_t done = 0;
  for (auto _ : State) {
    if (!db->Exec(Script)) {
      State.SkipWithError(sqlite3_errmsg(db->FDb));
      return;
    }
    done += Rows();
  }
  std::string fault;
  if (db->Scalar("SELECT count(*) FROM t") != std::to_string(Rows()))
    fault = "the row count changed";
  else
    fault = Check(*db);
  if (!fault.empty()) State.SkipWithError(fault.c_str());
  State.counters["rows/s"] = benchmark::Counter(double(done), benchmark::Counter::kIsRate);
}

void BM_Sqlite_AddColumn(benchmark::State& State) {
  RunSqlite(State, "add", "ALTER TABLE t ADD COLUMN extra INTEGER", [](TSqlite& Db) -> std::string {
    if (Db.Scalar("SELECT count(*) FROM pragma_table_info('t') WHERE name = 'extra'") != "1")
      return "the new column is missing";
    const std::string id = std::to_string(Probe());
    if (Db.Scalar("SELECT extra FROM t WHERE id = " + id) != "NULL" ||
        Db.Scalar("SELECT name FROM t WHERE id = " + id) != NameOf(Probe()))
      return "a row lost its values";
    return "";
  });
}

void BM_Sqlite_Retype(benchmark::State& State) {
  RunSqlite(State, "retype",
            "BEGIN;"
            "CREATE TABLE t_new(id INTEGER PRIMARY KEY, name VARCHAR(40), tag VARCHAR(20), "
            "qty BIGINT, code VARCHAR(20) COLLATE NOCASE);"
            "INSERT INTO t_new(id, name, tag, qty, code) "
            "SELECT id, name, tag, CAST(qty AS BIGINT), code FROM t;"
            "DROP TABLE t;"
            "ALTER TABLE t_new RENAME TO t;"
            "CREATE INDEX ByTag ON t(tag);"
            "COMMIT",
            [](TSqlite& Db) -> std::string {
              if (Db.Scalar("SELECT type FROM pragma_table_info('t') WHERE name = 'qty'") != "BIGINT")
                return "the column was not retyped";
              if (Db.Scalar("SELECT qty FROM t WHERE id = " + std::to_string(Probe())) !=
                  std::to_string(QtyOf(Probe())))
                return "a retyped value was lost";
              if (Db.Scalar("SELECT code FROM t WHERE id = " + std::to_string(Probe())) !=
                  CodeOf(Probe()))
                return "the code column was lost";
              if (Db.Scalar("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND "
                            "name = 'ByTag'") != "1")
                return "the tag index was lost";
              return "";
            });
}

void BM_Sqlite_CreateIndex(benchmark::State& State) {
  RunSqlite(State, "index", "CREATE INDEX ByName ON t(name)", [](TSqlite& Db) -> std::string {
    const std::string lookup = "SELECT count(*) FROM t WHERE name = '" + NameOf(Probe()) + "'";
    // The plan's rows: the look-up must search the new index.
    sqlite3_stmt* plan = nullptr;
    bool used = false;
    if (sqlite3_prepare_v2(Db.FDb, ("EXPLAIN QUERY PLAN " + lookup).c_str(), -1, &plan,
                           nullptr) == SQLITE_OK)
      while (sqlite3_step(plan) == SQLITE_ROW) {
        const unsigned char* detail = sqlite3_column_text(plan, 3);
        used |= detail != nullptr && std::string(reinterpret_cast<const char*>(detail))
                                             .find("ByName") != std::string::npos;
      }
    sqlite3_finalize(plan);
    if (!used) return "the index is not used";
    if (Db.Scalar(lookup) != "1") return "the look-up by name did not find its row";
    return "";
  });
}

// A CREATE INDEX over Column and a look-up through it, as ours.
void RunSqliteCreateIndex(benchmark::State& State, const std::string& Leaf, const std::string& Name,
                          const std::string& Column, const std::string& Literal) {
  RunSqlite(State, Leaf, "CREATE INDEX " + Name + " ON t(" + Column + ")",
            [=](TSqlite& Db) -> std::string {
              const std::string lookup = "SELECT count(*) FROM t WHERE " + Column + " = " + Literal;
              sqlite3_stmt* plan = nullptr;
              bool used = false;
              if (sqlite3_prepare_v2(Db.FDb, ("EXPLAIN QUERY PLAN " + lookup).c_str(), -1, &plan,
                                     nullptr) == SQLITE_OK)
                while (sqlite3_step(plan) == SQLITE_ROW) {
                  const unsigned char* detail = sqlite3_column_text(plan, 3);
                  used |= detail != nullptr && std::string(reinterpret_cast<const char*>(detail))
                                                       .find(Name) != std::string::npos;
                }
              sqlite3_finalize(plan);
              if (!used) return "the index is not used";
              if (Db.Scalar(lookup) != "1") return "the look-up through the new index did not find its row";
              return "";
            });
}

void BM_Sqlite_CreateIndexInt(benchmark::State& State) {
  RunSqliteCreateIndex(State, "indexint", "ByQty", "qty", std::to_string(QtyOf(Probe())));
}

void BM_Sqlite_CreateIndexNoCase(benchmark::State& State) {
  RunSqliteCreateIndex(State, "indexnocase", "ByCode", "code", "'" + OtherCase(CodeOf(Probe())) + "'");
}

}  // namespace

BENCHMARK(BM_Alter_AddColumn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_AddColumn)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alter_Retype)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_Retype)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alter_CreateIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CreateIndex)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alter_CreateIndexInt)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CreateIndexInt)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Alter_CreateIndexNoCase)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sqlite_CreateIndexNoCase)->Iterations(1)->Unit(benchmark::kMillisecond);
