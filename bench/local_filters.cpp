// Filtered row counts of a local cursor against SQLite's SELECT COUNT(*)
// with the same WHERE: one table of 1,000,000 rows in each engine, side by
// side in one run.
//
//   Filter/<kind>_<Index|NoIndex>/<selectivity>  a user's filtered count on
//       a plain cursor: CreateFilter (compiled, normalised, prepared,
//       optimised with costs), ActivateFilter (evaluated over the rows),
//       the cursor's row count, DropFilter; the condition evaluated by the
//       session's local evaluator
//   Sqlite/<kind>_<Index|NoIndex>/<selectivity>  SELECT COUNT(*) FROM t WHERE
//       the same condition (prepared once, one step per iteration)
//
//   Join/InnerWalk  the first FROM table's value of "A JOIN B ON B.ID = A.V"
//       walks every row combination (the join condition a query filter of
//       B's cursor, activated for each row of A) against SELECT COUNT(*) of
//       the same join in SQLite
//
// Kinds: Eq (k = 7 at 0.1 %, e = 7 at 5 %, h = 1 at 50 %), Range (k < 1,
// k < 50, k < 500), Like (s LIKE 'ab007%', 'ab%', 'a%'), And (an indexed
// condition AND one on a column without index: e = 7 AND kn < 20,
// k < 100 AND en < 10, k < 600 AND en >= 4 at 48 %) and Or (two indexed
// conditions: k = 7 OR s = 'bd000', the same rows; k < 25 OR k >= 975;
// e < 5 OR e >= 15); NoIndex runs the same condition on the copies of the
// columns without an index. Every run counts rows of the table per second
// (items_per_second) and checks its count against the rows that hold the
// condition. SQLite gets the same indexes (LIKE case-sensitive, so that a
// prefix uses its index), synchronous off and a cache that holds the table;
// so does the engine. The join's tables: A of ZQB_FILTER_ROWS / 20 rows
// (ID, V = i mod 1100 + 1), B of 1000 rows (ID 1..1000, its primary key),
// so that one row of A in 11 has no match. ZQB_FILTER_ROWS overrides the
// row count. Files live in a folder of this process under TMPDIR, removed
// at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbbitmap.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqboptimizer.h"
#include "platform/zqbpltext.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/engine/local/database/zqblocaldbworld.h"
#include "tests/engine/local/zqblocalevalsession.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

int32_t Rows() {
  static const int32_t rows = [] {
    const char* text = std::getenv("ZQB_FILTER_ROWS");
    return text != nullptr && std::atoi(text) > 0 ? std::atoi(text) : 1000000;
  }();
  return rows;
}

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("filters"); }

// Row i (from 0): k = i mod 1000, e = i mod 20, h = i mod 2, and s of three
// independent parts: "a"/"b" by i mod 2, a letter by (i / 2) mod 10, three
// digits of (i / 20) mod 50.
int32_t K(int32_t I) { return I % 1000; }
int32_t E(int32_t I) { return I % 20; }
int32_t H(int32_t I) { return I % 2; }
std::string S(int32_t I) {
  char text[8];
  std::snprintf(text, sizeof text, "%c%c%03d", 'a' + I % 2, 'a' + (I / 2) % 10, (I / 20) % 50);
  return text;
}

// The join's tables: A of JoinOuterRows rows (ID i + 1, V), B of
// JoinInnerRows rows (ID 1..JoinInnerRows).
int32_t JoinOuterRows() { return Rows() / 20 > 0 ? Rows() / 20 : 1; }
constexpr int32_t JoinInnerRows = 1000;
int32_t JoinV(int32_t I) { return I % 1100 + 1; }

struct TCase {
  const char* Kind;
  const char* Selectivity;
  // The indexed columns; their copies without index have "n" appended.
  std::vector<const char*> Columns;
  std::string Condition;  // "{c}" stands for Columns[0], "{d}" for Columns[1]
  std::function<bool(int32_t)> Holds;
};

const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"Eq", "0.1", {"k"}, "{c} = 7", [](int32_t i) { return K(i) == 7; }},
      {"Eq", "5", {"e"}, "{c} = 7", [](int32_t i) { return E(i) == 7; }},
      {"Eq", "50", {"h"}, "{c} = 1", [](int32_t i) { return H(i) == 1; }},
      {"Range", "0.1", {"k"}, "{c} < 1", [](int32_t i) { return K(i) < 1; }},
      {"Range", "5", {"k"}, "{c} < 50", [](int32_t i) { return K(i) < 50; }},
      {"Range", "50", {"k"}, "{c} < 500", [](int32_t i) { return K(i) < 500; }},
      {"Like", "0.1", {"s"}, "{c} LIKE 'ab007%'", [](int32_t i) { return S(i).rfind("ab007", 0) == 0; }},
      {"Like", "5", {"s"}, "{c} LIKE 'ab%'", [](int32_t i) { return S(i).rfind("ab", 0) == 0; }},
      {"Like", "50", {"s"}, "{c} LIKE 'a%'", [](int32_t i) { return S(i)[0] == 'a'; }},
      // And: the second condition always names a column without index.
      {"And", "0.1", {"e"}, "{c} = 7 AND kn < 20", [](int32_t i) { return E(i) == 7 && K(i) < 20; }},
      {"And", "5", {"k"}, "{c} < 100 AND en < 10", [](int32_t i) { return K(i) < 100 && E(i) < 10; }},
      {"And", "50", {"k"}, "{c} < 600 AND en >= 4", [](int32_t i) { return K(i) < 600 && E(i) >= 4; }},
      {"Or", "0.1", {"k", "s"}, "{c} = 7 OR {d} = 'bd000'",
       [](int32_t i) { return K(i) == 7 || S(i) == "bd000"; }},
      {"Or", "5", {"k", "k"}, "{c} < 25 OR {d} >= 975", [](int32_t i) { return K(i) < 25 || K(i) >= 975; }},
      {"Or", "50", {"e", "e"}, "{c} < 5 OR {d} >= 15", [](int32_t i) { return E(i) < 5 || E(i) >= 15; }},
  };
  return cases;
}

std::string Condition(const TCase& Case, bool Indexed) {
  std::string text = Case.Condition;
  const char* marks[] = {"{c}", "{d}"};
  for (size_t i = 0; i < Case.Columns.size(); ++i) {
    const size_t at = text.find(marks[i]);
    if (at != std::string::npos)
      text.replace(at, 3, std::string(Case.Columns[i]) + (Indexed ? "" : "n"));
  }
  return text;
}

int64_t ExpectedCount(const TCase& Case) {
  int64_t n = 0;
  for (int32_t i = 0; i < Rows(); ++i) n += Case.Holds(i) ? 1 : 0;
  return n;
}

// ---- The engine ---------------------------------------------------------------------------

// The table manager tests' session with the session's own evaluator, as
// a local session has it: contexts pushed on the table managers' behalf go
// to the local evaluator, whose column references read the context's
// current row in place.
using TEngineSession = zqbtest::TLocalEvaluatorSession<zqbtablemgrtest::TTestSession, 0>;

struct TEngine {
  TEngine() : Session(Files, PrepareFolder(BenchFolder() / "db"), 0) {
    Session.Settings.SetCharacterSet(0);
    TZQBBaseTable* table = Session.World.CreateTable(
        "CREATE TABLE \"Bench\" (ID INTEGER, k INTEGER, kn INTEGER, e INTEGER, en INTEGER, "
        "h INTEGER, hn INTEGER, s VARCHAR(8), sn VARCHAR(8), CONSTRAINT pk_bench PRIMARY KEY (ID))");
    table->SetLockSlot(1);
    for (const char16_t* column : {u"k", u"e", u"h", u"s"}) {
      auto* index = static_cast<TZQBIndex*>(table->Indexes()->GetNewObject());
      index->SetName(std::u16string(u"ix_") + column);
      index->SetIndexType(ZQBIndexPlain);
      index->IndexColumns()->AddColumn(table->Columns()->FindColumn(column, true));
      table->Indexes()->Add(index);
      table->AdjustIndexPageSize(index);
    }
    table->SetMaxRowBufferSize(256 << 20);
    table->SetMaxIndexBufferSize(256 << 20);
    Manager = Session.Open(u"Bench");
    zqbtablemgrtest::TTestRow row(Manager);
    Manager->BeginBatchUpdate();
    for (int32_t i = 0; i < Rows(); ++i) {
      row.Values->Clear();
      row[1]->SetAsInteger(i + 1);
      for (int32_t c : {2, 3}) row[c]->SetAsInteger(K(i));
      for (int32_t c : {4, 5}) row[c]->SetAsInteger(E(i));
      for (int32_t c : {6, 7}) row[c]->SetAsInteger(H(i));
      for (int32_t c : {8, 9}) row[c]->SetAsString(zqbpl::Utf8ToUtf16(S(i)));
      Manager->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false);
      if ((i + 1) % 10000 == 0) Manager->FlushBatchUpdate();
    }
    Manager->EndBatchUpdate();
    // The cursor takes over a use of its own.
    TZQBTableManager* cursorUse = Session.Open(u"Bench");
    Cursor.reset(static_cast<TZQBLocalCursor*>(
        ZQBCreateLocalCursor(cursorUse, u"cBench", true, false, -1).release()));
    // One row scan reads every row into the cache, so that the first case
    // measured finds the table cached as the others do.
    Count("kn >= 0");
  }
  ~TEngine() {
    Cursor.reset();
    Session.Close(Manager);
  }
  static std::u16string PrepareFolder(const std::filesystem::path& Path) {
    std::filesystem::create_directories(Path);
    return zqbpl::Utf8ToUtf16(Path.string() + "/");
  }
  // What a user's filtered count does: CreateFilter (compiled, normalised,
  // prepared, optimised with costs), ActivateFilter (evaluated over every
  // row, the cursor's filters combined), the cursor's row count, DropFilter.
  int64_t Count(const std::string& Condition) {
    const int32_t handle = Cursor->CreateFilter(zqbpl::Utf8ToUtf16(Condition), false, false, true);
    Cursor->ActivateFilter(handle);
    const int64_t n = Cursor->GetRowCount();
    Cursor->DropFilter(handle);
    return n;
  }

  zqblocktest::TSharedOSFileManager Files;
  TEngineSession Session;
  TZQBTableManager* Manager = nullptr;
  std::unique_ptr<TZQBLocalCursor> Cursor;
};

// Built on first use and left to the process's end (the folder goes at
// exit; the engine's files close with the process).
TEngine& Engine() {
  static TEngine* engine = new TEngine();
  return *engine;
}

// ---- SQLite -------------------------------------------------------------------------------

struct TSqlite {
  TSqlite() {
    const std::string path = (BenchFolder() / "sqlite.db").string();
    sqlite3_open(path.c_str(), &Db);
    Exec("PRAGMA synchronous=OFF");
    Exec("PRAGMA cache_size=-524288");
    Exec("PRAGMA case_sensitive_like=ON");
    Exec("CREATE TABLE t(id INTEGER PRIMARY KEY, k INTEGER, kn INTEGER, e INTEGER, en INTEGER, "
         "h INTEGER, hn INTEGER, s VARCHAR(8), sn VARCHAR(8))");
    for (const char* column : {"k", "e", "h", "s"})
      Exec((std::string("CREATE INDEX t_") + column + " ON t(" + column + ")").c_str());
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO t VALUES(?1, ?2, ?2, ?3, ?3, ?4, ?4, ?5, ?5)", -1, &insert,
                       nullptr);
    for (int32_t i = 0; i < Rows(); ++i) {
      const std::string s = S(i);
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, K(i));
      sqlite3_bind_int(insert, 3, E(i));
      sqlite3_bind_int(insert, 4, H(i));
      sqlite3_bind_text(insert, 5, s.data(), int(s.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("CREATE TABLE a(id INTEGER, v INTEGER)");
    Exec("CREATE TABLE b(id INTEGER PRIMARY KEY, v INTEGER)");
    sqlite3_prepare_v2(Db, "INSERT INTO a VALUES(?1, ?2)", -1, &insert, nullptr);
    for (int32_t i = 0; i < JoinOuterRows(); ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_bind_int(insert, 2, JoinV(i));
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_prepare_v2(Db, "INSERT INTO b VALUES(?1, 0)", -1, &insert, nullptr);
    for (int32_t i = 0; i < JoinInnerRows; ++i) {
      sqlite3_bind_int(insert, 1, i + 1);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
    Exec("ANALYZE");
  }
  ~TSqlite() { sqlite3_close(Db); }
  void Exec(const char* Sql) { sqlite3_exec(Db, Sql, nullptr, nullptr, nullptr); }
  sqlite3* Db = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite* sqlite = new TSqlite();
  return *sqlite;
}

// ---- The join walk ------------------------------------------------------------------------


int64_t ExpectedJoinCount() {
  int64_t n = 0;
  for (int32_t i = 0; i < JoinOuterRows(); ++i) n += JoinV(i) <= JoinInnerRows ? 1 : 0;
  return n;
}

// The local session as the table reference values see it: its evaluator
// (contexts pushed on the table managers' behalf go to it) and local
// cursors.
using TJoinSession = zqbtest::TLocalCursorSession<zqblocaldbtest::TSessionDouble>;

// A database "DB" with the tables A and B, and the query's FROM clause
// prepared as the query manager prepares it: a value per table, opened, the
// join condition a query filter of B's cursor.
struct TJoin {
  TJoin()
      : Session(Configured.Config, World.Files, World.Folder.Path()),
        Entry(&Configured.Config, nullptr) {
    ZQBRegisterCursorValues();
    Entry.SetName(u"DB");
    Entry.SetPath(World.DatabasePath());
    Db = std::make_unique<TZQBLocalDatabaseManager>(&Entry, &World.Files, &Session, true);
    Db->Open(ltShared);
    Context.SetDatabaseManager(Db.get());
    Table(u"A", JoinOuterRows(), false, [](int32_t i) { return JoinV(i); });
    Table(u"B", JoinInnerRows, true, [](int32_t) { return 0; });
    Statement = std::make_unique<TZQBCatalogStatement>(nullptr);
    Statement->SetCatalog(Db->Catalog());
    Statement->SetExpression(u"SELECT A.ID, B.ID FROM A JOIN B ON B.ID = A.V");
    Statement->Compile();
    TZQBExprToken* query = Statement->Tokens();
    while (query != nullptr && query->TokenType != ttQUERY) query = query->Argument(0);
    From = query->Argument(6);
    Scope scope(Session.LocalEvaluator, Context);
    for (int32_t i = 0; i < From->NumArguments(); ++i) {
      Session.LocalEvaluator.CreateTokenValue(From->Argument(i));
      Value(i)->Open();
    }
    for (int32_t i = 0; i < From->NumArguments(); ++i) {
      TZQBExprToken* joins = From->Argument(i)->Argument(2);
      for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
        TZQBExprToken* join = joins->Argument(j);
        if (join->TokenOperator == toCROSSJOIN || join->NumArguments() == 0) continue;
        auto* dependent = static_cast<TZQBCursorValue*>(join->TargetToken->Value.get());
        join->FilterObject = dependent->Cursor()->CreateQueryFilter(
            &Context, join->Argument(0), false, false, true, 2.0, join->TargetToken, true);
      }
    }
  }
  // CREATE TABLE Name (ID INTEGER, V INTEGER) with ID 1..Count and V(i),
  // its primary key on ID when Keyed.
  void Table(const std::u16string& Name, int32_t Count, bool Keyed,
             const std::function<int32_t(int32_t)>& V) {
    TZQBBaseTable* table = Db->BeginCreateTable(Name);
    try {
      table->CreateSystemColumns();
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"V", ZQB_DT_INTEGER);
      if (Keyed)
        zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"PK_" + Name, ZQBIndexPrimaryKey,
                                                 {{u"ID", false}});
      table->CheckForPrimaryKeyConstraint();
      table->SetMaxRowBufferSize(64 << 20);
      table->SetMaxIndexBufferSize(64 << 20);
      Db->EndCreateTable(table);
    } catch (...) {
      Db->CancelCreateTable(table);
      throw;
    }
    TZQBCursor* cursor = Db->OpenTable(u"", Name, false, false);
    std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
    const int32_t id = cursor->Columns()->FindColumn(u"ID", true)->Position();
    const int32_t v = cursor->Columns()->FindColumn(u"V", true)->Position();
    for (int32_t i = 0; i < Count; ++i) {
      cursor->InitializeRow(row.get());
      row->Values()->Items(id)->SetAsInteger(i + 1);
      row->Values()->Items(v)->SetAsInteger(V(i));
      cursor->Insert(row.get());
    }
    Db->Cursors().RemoveObject(cursor, false);
    delete cursor;
  }
  TZQBCursorValue* Value(int32_t Item) {
    return dynamic_cast<TZQBCursorValue*>(From->Argument(Item)->Value.get());
  }
  // Every row combination of the first table's value, counted.
  int64_t Count() {
    Scope scope(Session.LocalEvaluator, Context);
    int64_t n = 0;
    bool more = true;
    for (bool found = Value(0)->FirstRow(false, more); found && more;
         found = Value(0)->NextRow(false, more))
      ++n;
    return n;
  }
  // The context in force on the session's evaluator for a scope.
  struct Scope {
    Scope(TZQBLocalExprEvaluator& Evaluator, const TZQBEvaluatorContext& Context)
        : Evaluator_(Evaluator), Previous(Evaluator.PushContext(&Context)) {}
    ~Scope() { Evaluator_.PopContext(Previous); }
    TZQBLocalExprEvaluator& Evaluator_;
    TZQBEvaluatorContext* Previous;
  };

  zqblocaldbtest::TDatabaseWorld World;
  zqbcatalogtest::TSessionConfig Configured;
  TJoinSession Session;
  TZQBDatabaseContainer Entry;
  std::unique_ptr<TZQBLocalDatabaseManager> Db;
  TZQBEvaluatorContext Context;
  std::unique_ptr<TZQBCatalogStatement> Statement;
  TZQBExprToken* From = nullptr;
};

// Left to the process's end, as the filter table.
TJoin& Join() {
  static TJoin* join = new TJoin();
  return *join;
}

void BM_Join_InnerWalk(benchmark::State& State) {
  TJoin& join = Join();
  const int64_t expected = ExpectedJoinCount();
  for (auto _ : State) {
    const int64_t n = join.Count();
    if (n != expected) State.SkipWithError("wrong count for the join walk");
    benchmark::DoNotOptimize(n);
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * JoinOuterRows());
}
BENCHMARK(BM_Join_InnerWalk)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_Sqlite_InnerWalk(benchmark::State& State) {
  TSqlite& sqlite = Sqlite();
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(sqlite.Db, "SELECT COUNT(*) FROM a JOIN b ON b.id = a.v", -1, &count, nullptr);
  const int64_t expected = ExpectedJoinCount();
  for (auto _ : State) {
    const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_reset(count);
    if (n != expected) State.SkipWithError("wrong count for the join");
  }
  sqlite3_finalize(count);
  State.SetItemsProcessed(int64_t(State.iterations()) * JoinOuterRows());
}
BENCHMARK(BM_Sqlite_InnerWalk)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void RunFilter(benchmark::State& State, const TCase& Case, bool Indexed) {
  TEngine& engine = Engine();
  const std::string condition = Condition(Case, Indexed);
  const int64_t expected = ExpectedCount(Case);
  for (auto _ : State) {
    const int64_t n = engine.Count(condition);
    if (n != expected) State.SkipWithError(("wrong count for " + condition).c_str());
    benchmark::DoNotOptimize(n);
  }
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

void RunSqlite(benchmark::State& State, const TCase& Case, bool Indexed) {
  TSqlite& sqlite = Sqlite();
  const std::string sql = "SELECT COUNT(*) FROM t WHERE " + Condition(Case, Indexed);
  const int64_t expected = ExpectedCount(Case);
  sqlite3_stmt* count = nullptr;
  sqlite3_prepare_v2(sqlite.Db, sql.c_str(), -1, &count, nullptr);
  for (auto _ : State) {
    const int64_t n = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int64(count, 0) : -1;
    sqlite3_reset(count);
    if (n != expected) State.SkipWithError(("wrong count for " + sql).c_str());
  }
  sqlite3_finalize(count);
  State.SetItemsProcessed(int64_t(State.iterations()) * Rows());
}

const bool Registered = [] {
  for (const TCase& c : Cases())
    for (bool indexed : {true, false}) {
      const std::string kind = std::string(c.Kind) + (indexed ? "_Index" : "_NoIndex");
      const std::string rest = "/" + std::string(c.Selectivity);
      benchmark::RegisterBenchmark(("BM_Filter_" + kind + rest).c_str(),
                                   [&c, indexed](benchmark::State& S) { RunFilter(S, c, indexed); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
      benchmark::RegisterBenchmark(("BM_Sqlite_" + kind + rest).c_str(),
                                   [&c, indexed](benchmark::State& S) { RunSqlite(S, c, indexed); })
          ->Unit(benchmark::kMillisecond)
          ->MinTime(0.5);
    }
  return true;
}();

ZQB_BENCH_PEER("BM_Filter_Eq_Index", "BM_Sqlite_Eq_Index");
ZQB_BENCH_PEER("BM_Filter_Eq_NoIndex", "BM_Sqlite_Eq_NoIndex");
ZQB_BENCH_PEER("BM_Filter_Range_Index", "BM_Sqlite_Range_Index");
ZQB_BENCH_PEER("BM_Filter_Range_NoIndex", "BM_Sqlite_Range_NoIndex");
ZQB_BENCH_PEER("BM_Filter_Like_Index", "BM_Sqlite_Like_Index");
ZQB_BENCH_PEER("BM_Filter_Like_NoIndex", "BM_Sqlite_Like_NoIndex");
ZQB_BENCH_PEER("BM_Filter_And_Index", "BM_Sqlite_And_Index");
ZQB_BENCH_PEER("BM_Filter_And_NoIndex", "BM_Sqlite_And_NoIndex");
ZQB_BENCH_PEER("BM_Filter_Or_Index", "BM_Sqlite_Or_Index");
ZQB_BENCH_PEER("BM_Filter_Or_NoIndex", "BM_Sqlite_Or_NoIndex");
ZQB_BENCH_PEER("BM_Join_InnerWalk", "BM_Sqlite_InnerWalk");

}  // namespace
