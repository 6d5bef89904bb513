// Everyday SQL against SQLite, side by side in one run on one disk: the same
// SQL text on both sides, the same rows, prepared statements with parameters,
// neither side flushing (FlushWrites off for ours, synchronous=OFF for
// SQLite), every result row read and checked equal on both sides.
//
//   t   a INTEGER primary key, b INTEGER (random, 0 .. 999), c VARCHAR(80)
//       (30 to 80 random lowercase letters), 100,000 rows
//   ti  the same rows, with indexes on b and on c
//   s   id INTEGER primary key, name VARCHAR(20), 1,000 rows
//
//   Everyday/Insert        100,000 executions of a prepared INSERT into t in
//                          one transaction
//   Everyday/InsertIndexed the same into ti
//   Everyday/Select        5,000 SELECTs of one row of t by key
//   Everyday/CountIndexed  10,000 SELECT COUNT(*) FROM ti WHERE b BETWEEN ? AND ?
//   Everyday/CountScan     100 of the same on t (no index on b)
//   Everyday/SumIndexed    10,000 SELECT SUM(b) FROM ti WHERE b BETWEEN ? AND ?
//   Everyday/CountSumIndexed 10,000 SELECT COUNT(*), SUM(b) FROM ti WHERE b
//                          BETWEEN ? AND ?
//   Everyday/Join          10 joins of t with s on s's key, the WHERE a key
//                          range of 10,000 rows of t
//   Everyday/OrderBy       100 times the first 100 rows of ti ORDER BY c
//   Everyday/OrderByRange  the same cut by the query: ORDER BY c RANGE 1 TO 100
//                          (SQLite: LIMIT 100), every row of the result read
//   Everyday/Update        5 UPDATEs, each of 10 % of t by a key range
//   Everyday/Delete        5 DELETEs, each of another 10 % of t by a key
//                          range (the updates take the upper half of the
//                          keys, the deletes the lower)
//   Everyday/Open          opening engine, session and database with a
//                          login (ours, the stored password hashed with the
//                          default rounds), against sqlite3_open and a
//                          first query; Everyday/PasswordHash is one hash
//   Everyday/Small         1,000 small statements, each prepared and run
//                          once: CREATE TABLE, INSERTs of 30 rows, SELECTs with
//                          WHERE, CASE, ORDER BY, GROUP BY and sub-queries;
//                          SmallKeepOpen the same with the session's
//                          KeepTablesOpen (a table written by a statement is
//                          otherwise checkpointed, its files flushed, when
//                          the statement closes it)
//   Everyday/CommaJoin     SELECT ... FROM j1, j2, ..., j7 WHERE j1.a = j2.b
//                          AND ... over seven 10-row tables
//   SqliteEveryday/...     the same on SQLite (libsqlite3 in this binary)
//
// A result is checked by a digest of its rows (in order where the statement
// orders, as a multiset otherwise) compared between the two sides, and
// against the row count the statement must give. The runs depend on each
// other (the inserts make the rows the others use): run them together, in the
// order registered. Files live in a folder of this process under TMPDIR,
// removed at exit.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbusers.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"

namespace {

using namespace zqbsessiondbtest;

constexpr int32_t kRows = 100000;
constexpr int32_t kBValues = 1000;
constexpr int32_t kLookups = 5000;
constexpr int32_t kCounts = 10000;
constexpr int32_t kCountWidth = 10;  // b values per count: about 1,000 rows
constexpr int32_t kScans = 100;
constexpr int32_t kJoins = 10;
constexpr int32_t kJoinRows = 10000;
constexpr int32_t kOrders = 100;
constexpr int32_t kOrderRows = 100;
constexpr int32_t kRangeRows = kRows / 10;
constexpr int32_t kUpdateFirst = kRows / 2 + 1;
constexpr int32_t kDeleteFirst = 1;
constexpr int32_t kRangeRuns = 5;  // statements per UPDATE or DELETE run
constexpr int32_t kOpens = 5;
constexpr int32_t kSmallRounds = 25;  // 40 statements each
constexpr int32_t kCommaTables = 7;
constexpr int32_t kCommaRows = 10;

ZQB_BENCH_PEER("BM_Everyday_Insert", "BM_SqliteEveryday_Insert");
ZQB_BENCH_PEER("BM_Everyday_InsertIndexed", "BM_SqliteEveryday_InsertIndexed");
ZQB_BENCH_PEER("BM_Everyday_Select", "BM_SqliteEveryday_Select");
ZQB_BENCH_PEER("BM_Everyday_CountIndexed", "BM_SqliteEveryday_CountIndexed");
ZQB_BENCH_PEER("BM_Everyday_CountScan", "BM_SqliteEveryday_CountScan");
ZQB_BENCH_PEER("BM_Everyday_SumIndexed", "BM_SqliteEveryday_SumIndexed");
ZQB_BENCH_PEER("BM_Everyday_CountSumIndexed", "BM_SqliteEveryday_CountSumIndexed");
ZQB_BENCH_PEER("BM_Everyday_Join", "BM_SqliteEveryday_Join");
ZQB_BENCH_PEER("BM_Everyday_OrderBy", "BM_SqliteEveryday_OrderBy");
ZQB_BENCH_PEER("BM_Everyday_OrderByRange", "BM_SqliteEveryday_OrderByRange");
ZQB_BENCH_PEER("BM_Everyday_Update", "BM_SqliteEveryday_Update");
ZQB_BENCH_PEER("BM_Everyday_Delete", "BM_SqliteEveryday_Delete");
ZQB_BENCH_PEER("BM_Everyday_Open", "BM_SqliteEveryday_Open");
ZQB_BENCH_PEER("BM_Everyday_Small", "BM_SqliteEveryday_Small");
ZQB_BENCH_PEER("BM_Everyday_SmallKeepOpen", "BM_SqliteEveryday_Small");
ZQB_BENCH_PEER("BM_Everyday_CommaJoin", "BM_SqliteEveryday_CommaJoin");

const std::filesystem::path& BenchFolder() { return zqbbench::BenchFolder("everyday"); }

// ---- The rows -----------------------------------------------------------------------------

struct TRow {
  int32_t A;
  int32_t B;
  std::string C;
};

const std::vector<TRow>& Rows() {
  static const std::vector<TRow> rows = [] {
    std::vector<TRow> out;
    out.reserve(kRows);
    std::mt19937 random(51);
    for (int32_t i = 1; i <= kRows; ++i) {
      TRow row{i, int32_t(random() % kBValues), {}};
      const size_t length = 30 + random() % 51;
      for (size_t k = 0; k < length; ++k) row.C += char('a' + random() % 26);
      out.push_back(std::move(row));
    }
    return out;
  }();
  return rows;
}

// Keys 1..kRows in a random order.
const std::vector<int32_t>& RandomKeys() {
  static const std::vector<int32_t> keys = [] {
    std::vector<int32_t> out;
    for (int32_t i = 1; i <= kRows; ++i) out.push_back(i);
    std::mt19937 random(7);
    std::shuffle(out.begin(), out.end(), random);
    return out;
  }();
  return keys;
}

int32_t CountStart(int32_t R) { return (R * 37) % (kBValues - kCountWidth); }
int32_t JoinStart(int32_t R) { return 1 + (R * 7919) % (kRows - kJoinRows); }

// ---- Digests of results -----------------------------------------------------------------------

// A result's rows: the row count and a digest, in order or as a multiset.
struct TDigest {
  int64_t Rows = 0;
  uint64_t Value = 0;
  bool operator==(const TDigest& Other) const {
    return Rows == Other.Rows && Value == Other.Value;
  }
};

class TDigester {
 public:
  explicit TDigester(bool Ordered) : FOrdered(Ordered) {}
  void Null() { Mix(0x9e3779b97f4a7c15ull); }
  void Integer(int64_t Value) { Mix(uint64_t(Value) * 0xff51afd7ed558ccdull + 1); }
  // Text as its code units (ASCII here: the same in UTF-8 and UTF-16).
  template <typename TChar>
  void Text(const TChar* Data, size_t Length) {
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < Length; ++i) hash = (hash ^ uint64_t(Data[i])) * 1099511628211ull;
    Mix(hash + 2);
  }
  void EndRow() {
    ++FDigest.Rows;
    FDigest.Value = FOrdered ? FDigest.Value * 31 + FRow : FDigest.Value + FRow * FRow;
    FRow = 17;
  }
  const TDigest& Digest() const { return FDigest; }

 private:
  void Mix(uint64_t Value) { FRow = (FRow ^ Value) * 0xc4ceb9fe1a85ec53ull + (FRow >> 29); }
  bool FOrdered;
  uint64_t FRow = 17;
  TDigest FDigest;
};

// Digests checked equal between the two sides, by workload name.
std::map<std::string, TDigest>& PeerDigests() {
  static std::map<std::string, TDigest> digests;
  return digests;
}

// Keeps Digest for Name, or checks it against the other side's; "" when they
// agree (or the other side has not run).
std::string CheckPeer(const std::string& Name, const TDigest& Digest) {
  auto [it, added] = PeerDigests().emplace(Name, Digest);
  if (added || it->second == Digest) return "";
  return Name + ": the two sides' rows differ (" + std::to_string(Digest.Rows) + " against " +
         std::to_string(it->second.Rows) + " rows)";
}

// ---- Ours -------------------------------------------------------------------------------------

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
  std::unique_ptr<TZQBLocalStatementManager> Prepare(const std::string& Text) {
    auto statement = std::make_unique<TZQBLocalStatementManager>(&Db());
    statement->Prepare(U16(Text));
    return statement;
  }
  void Run(const std::string& Text) {
    auto statement = Prepare(Text);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
  }
  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
};

TOurs& Ours() {
  static TOurs ours("ours");
  return ours;
}

void SetInteger(TZQBStatementManager& Statement, int32_t Index, int32_t Value) {
  Statement.ParamValues()->Params(Index)->SetAsInteger(Value);
}

// Reads Result (up to Limit rows, all with -1) into Digester.
void DigestOurs(TZQBCursor* Result, TDigester& Digester, int64_t Limit = -1) {
  if (Result == nullptr) return;
  std::unique_ptr<TZQBCursorRow> row(Result->CreateRow(true));
  TZQBCursorColumns* columns = Result->CursorColumns();
  std::vector<TZQBValue*> values;
  for (int32_t i = 0; i < columns->Count(); ++i)
    values.push_back(
        row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position()));
  Result->First();
  for (int64_t n = 0; !Result->EoF() && n != Limit; ++n) {
    Result->GetCurrentRow(row.get(), false);
    for (TZQBValue* value : values) {
      if (value->Null()) {
        Digester.Null();
      } else if (value->DataType() == ZQB_DT_CHAR) {
        const std::u16string text = value->AsString();
        Digester.Text(text.data(), text.size());
      } else {
        Digester.Integer(value->AsLargeInt());
      }
    }
    Digester.EndRow();
    Result->Next();
  }
}

TDigest ExecuteOurs(TZQBStatementManager& Statement, bool Ordered, int64_t Limit = -1) {
  TDigester digester(Ordered);
  std::unique_ptr<TZQBCursor> result(Statement.Execute());
  DigestOurs(result.get(), digester, Limit);
  return digester.Digest();
}

// ---- SQLite -------------------------------------------------------------------------------------

struct TSqlite {
  explicit TSqlite(const std::string& Leaf) {
    const std::string path = (BenchFolder() / (Leaf + ".db")).string();
    if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
    Exec("PRAGMA synchronous=OFF");
  }
  ~TSqlite() { sqlite3_close(FDb); }
  void Exec(const std::string& Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, Sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = Sql + ": " + (error != nullptr ? error : "?");
      sqlite3_free(error);
      throw std::runtime_error(message);
    }
  }
  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &statement, nullptr) != SQLITE_OK)
      throw std::runtime_error(Sql + ": " + sqlite3_errmsg(FDb));
    return statement;
  }
  sqlite3* FDb = nullptr;
};

TSqlite& Sqlite() {
  static TSqlite sqlite("peer");
  return sqlite;
}

// Steps Statement to its end (or Limit rows) into a digest, then resets it.
TDigest StepSqlite(sqlite3_stmt* Statement, bool Ordered, int64_t Limit = -1) {
  TDigester digester(Ordered);
  const int columns = sqlite3_column_count(Statement);
  int rc = SQLITE_ROW;
  for (int64_t n = 0; n != Limit && (rc = sqlite3_step(Statement)) == SQLITE_ROW; ++n) {
    for (int i = 0; i < columns; ++i) {
      switch (sqlite3_column_type(Statement, i)) {
        case SQLITE_NULL:
          digester.Null();
          break;
        case SQLITE_TEXT:
          digester.Text(sqlite3_column_text(Statement, i),
                        size_t(sqlite3_column_bytes(Statement, i)));
          break;
        default:
          digester.Integer(sqlite3_column_int64(Statement, i));
      }
    }
    digester.EndRow();
  }
  if (rc != SQLITE_ROW && rc != SQLITE_DONE)
    throw std::runtime_error(sqlite3_errmsg(sqlite3_db_handle(Statement)));
  sqlite3_reset(Statement);
  return digester.Digest();
}

// ---- Running ------------------------------------------------------------------------------------

// Runs Body once per iteration; its message ("" when right) or an exception
// fails the run.
// SetUp runs before the timed loop (schemas, the rows both sides insert).
void Guarded(benchmark::State& State, const std::function<std::string()>& Body,
             const std::function<void()>& SetUp = {}) {
  std::string fault;
  try {
    if (SetUp) SetUp();
    for (auto _ : State) {
      fault = Body();
      if (!fault.empty()) break;
    }
  } catch (const EZQBException& E) {
    fault = U8(E.ErrorMsg());
  } catch (const std::exception& E) {
    fault = E.what();
  }
  if (!fault.empty()) State.SkipWithError(fault.c_str());
}

const char* const kCreateT =
    "CREATE TABLE \"%s\" (\"a\" INTEGER, \"b\" INTEGER, \"c\" VARCHAR(80), PRIMARY KEY (\"a\"))";

std::string Named(const char* Format, const std::string& Name) {
  std::string out;
  for (const char* p = Format; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      out += Name;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

// Both sides' schemas, made before the first timed run (untimed).
void SetUpOurs() {
  static bool done = false;
  if (done) return;
  done = true;
  TOurs& ours = Ours();
  ours.Run(Named(kCreateT, "t"));
  ours.Run(Named(kCreateT, "ti"));
  ours.Run("CREATE INDEX \"ib\" ON \"ti\" (\"b\")");
  ours.Run("CREATE INDEX \"ic\" ON \"ti\" (\"c\")");
  ours.Run("CREATE TABLE \"s\" (\"id\" INTEGER, \"name\" VARCHAR(20), PRIMARY KEY (\"id\"))");
  auto insert = ours.Prepare("INSERT INTO \"s\" (\"id\", \"name\") VALUES (?, ?)");
  ours.Db().StartTransaction({}, 1000);
  for (int32_t i = 0; i < kBValues; ++i) {
    SetInteger(*insert, 0, i);
    insert->ParamValues()->Params(1)->SetAsString(U16("name-" + std::to_string(i)));
    std::unique_ptr<TZQBCursor>(insert->Execute());
  }
  ours.Db().Commit(false, false);
}

void SetUpSqlite() {
  static bool done = false;
  if (done) return;
  done = true;
  TSqlite& db = Sqlite();
  db.Exec(Named(kCreateT, "t"));
  db.Exec(Named(kCreateT, "ti"));
  db.Exec("CREATE INDEX \"ib\" ON \"ti\" (\"b\")");
  db.Exec("CREATE INDEX \"ic\" ON \"ti\" (\"c\")");
  db.Exec("CREATE TABLE \"s\" (\"id\" INTEGER, \"name\" VARCHAR(20), PRIMARY KEY (\"id\"))");
  sqlite3_stmt* insert = db.Prepare("INSERT INTO \"s\" (\"id\", \"name\") VALUES (?, ?)");
  db.Exec("BEGIN");
  for (int32_t i = 0; i < kBValues; ++i) {
    const std::string name = "name-" + std::to_string(i);
    sqlite3_bind_int(insert, 1, i);
    sqlite3_bind_text(insert, 2, name.data(), int(name.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  db.Exec("COMMIT");
  sqlite3_finalize(insert);
}

struct TSqliteStatement {
  TSqliteStatement(TSqlite& Db, const std::string& Sql) : Statement(Db.Prepare(Sql)) {}
  ~TSqliteStatement() { sqlite3_finalize(Statement); }
  sqlite3_stmt* Statement;
};

// ---- INSERT ---------------------------------------------------------------------------------------

std::string InsertOurs(const std::string& Table) {
  SetUpOurs();
  TOurs& ours = Ours();
  auto insert = ours.Prepare("INSERT INTO \"" + Table + "\" (\"a\", \"b\", \"c\") VALUES (?, ?, ?)");
  int64_t affected = 0;
  ours.Db().StartTransaction({}, 1000);
  for (const TRow& row : Rows()) {
    SetInteger(*insert, 0, row.A);
    SetInteger(*insert, 1, row.B);
    insert->ParamValues()->Params(2)->SetAsString(U16(row.C));
    std::unique_ptr<TZQBCursor>(insert->Execute());
    affected += insert->AffectedRowCount();
  }
  ours.Db().Commit(false, false);
  return affected == kRows ? "" : "an insert failed";
}

std::string InsertSqlite(const std::string& Table) {
  SetUpSqlite();
  TSqlite& db = Sqlite();
  TSqliteStatement insert(db, "INSERT INTO \"" + Table + "\" (\"a\", \"b\", \"c\") VALUES (?, ?, ?)");
  int64_t affected = 0;
  db.Exec("BEGIN");
  for (const TRow& row : Rows()) {
    sqlite3_bind_int(insert.Statement, 1, row.A);
    sqlite3_bind_int(insert.Statement, 2, row.B);
    sqlite3_bind_text(insert.Statement, 3, row.C.data(), int(row.C.size()), SQLITE_STATIC);
    affected += sqlite3_step(insert.Statement) == SQLITE_DONE ? sqlite3_changes(db.FDb) : 0;
    sqlite3_reset(insert.Statement);
  }
  db.Exec("COMMIT");
  return affected == kRows ? "" : "an insert failed";
}

// The rows and both schemas are made before the first timed run, so that
// neither side's time holds them.
void SetUpOursUntimed() {
  Rows();
  SetUpOurs();
}
void SetUpSqliteUntimed() {
  Rows();
  SetUpSqlite();
}

void BM_Everyday_Insert(benchmark::State& State) {
  Guarded(State, [] { return InsertOurs("t"); }, SetUpOursUntimed);
}
void BM_SqliteEveryday_Insert(benchmark::State& State) {
  Guarded(State, [] { return InsertSqlite("t"); }, SetUpSqliteUntimed);
}
void BM_Everyday_InsertIndexed(benchmark::State& State) {
  Guarded(State, [] { return InsertOurs("ti"); }, SetUpOursUntimed);
}
void BM_SqliteEveryday_InsertIndexed(benchmark::State& State) {
  Guarded(State, [] { return InsertSqlite("ti"); }, SetUpSqliteUntimed);
}

// ---- Queries with parameters ----------------------------------------------------------------------

// A query prepared once on both sides, run Runs times with the parameters
// Bind gives for run r; Expect checks each run's digest (one of its
// workload's), and all runs' digests must agree between the sides.
struct TQueryLoad {
  std::string Name;
  std::string Sql;
  int32_t Runs;
  bool Ordered;
  int64_t Limit;
  std::function<std::vector<int32_t>(int32_t)> Bind;
  std::function<bool(const TDigest&)> Expect;
};

std::string QueryOurs(const TQueryLoad& Load) {
  TOurs& ours = Ours();
  auto statement = ours.Prepare(Load.Sql);
  TDigester all(false);
  for (int32_t r = 0; r < Load.Runs; ++r) {
    const std::vector<int32_t> values = Load.Bind(r);
    for (size_t i = 0; i < values.size(); ++i) SetInteger(*statement, int32_t(i), values[i]);
    const TDigest digest = ExecuteOurs(*statement, Load.Ordered, Load.Limit);
    if (!Load.Expect(digest)) return Load.Name + ": a result is wrong";
    all.Integer(int64_t(digest.Value));
    all.Integer(digest.Rows);
    all.EndRow();
  }
  return CheckPeer(Load.Name, all.Digest());
}

std::string QuerySqlite(const TQueryLoad& Load) {
  TSqlite& db = Sqlite();
  TSqliteStatement statement(db, Load.Sql);
  TDigester all(false);
  for (int32_t r = 0; r < Load.Runs; ++r) {
    const std::vector<int32_t> values = Load.Bind(r);
    for (size_t i = 0; i < values.size(); ++i)
      sqlite3_bind_int(statement.Statement, int(i + 1), values[i]);
    const TDigest digest = StepSqlite(statement.Statement, Load.Ordered, Load.Limit);
    if (!Load.Expect(digest)) return Load.Name + ": a result is wrong";
    all.Integer(int64_t(digest.Value));
    all.Integer(digest.Rows);
    all.EndRow();
  }
  return CheckPeer(Load.Name, all.Digest());
}

const TQueryLoad& SelectLoad() {
  static const TQueryLoad load{
      "Select", "SELECT \"a\", \"b\", \"c\" FROM \"t\" WHERE \"a\" = ?", kLookups, false, -1,
      [](int32_t R) { return std::vector<int32_t>{RandomKeys()[size_t(R)]}; },
      [](const TDigest& D) { return D.Rows == 1; }};
  return load;
}

TQueryLoad CountLoad(const std::string& Table, int32_t Runs) {
  return TQueryLoad{
      "Count" + Table, "SELECT COUNT(*) FROM \"" + Table + "\" WHERE \"b\" BETWEEN ? AND ?", Runs,
      false, -1,
      [](int32_t R) {
        return std::vector<int32_t>{CountStart(R), CountStart(R) + kCountWidth - 1};
      },
      [](const TDigest& D) { return D.Rows == 1; }};
}

TQueryLoad SumLoad() {
  return TQueryLoad{
      "SumIndexed", "SELECT SUM(\"b\") FROM \"ti\" WHERE \"b\" BETWEEN ? AND ?", kCounts, false, -1,
      [](int32_t R) {
        return std::vector<int32_t>{CountStart(R), CountStart(R) + kCountWidth - 1};
      },
      [](const TDigest& D) { return D.Rows == 1; }};
}

TQueryLoad CountSumLoad() {
  return TQueryLoad{
      "CountSumIndexed", "SELECT COUNT(*), SUM(\"b\") FROM \"ti\" WHERE \"b\" BETWEEN ? AND ?",
      kCounts, false, -1,
      [](int32_t R) {
        return std::vector<int32_t>{CountStart(R), CountStart(R) + kCountWidth - 1};
      },
      [](const TDigest& D) { return D.Rows == 1; }};
}

const TQueryLoad& JoinLoad() {
  static const TQueryLoad load{
      "Join",
      "SELECT \"t\".\"a\", \"s\".\"name\" FROM \"t\" INNER JOIN \"s\" ON \"s\".\"id\" = \"t\".\"b\" "
      "WHERE \"t\".\"a\" BETWEEN ? AND ?",
      kJoins, false, -1,
      [](int32_t R) { return std::vector<int32_t>{JoinStart(R), JoinStart(R) + kJoinRows - 1}; },
      [](const TDigest& D) { return D.Rows == kJoinRows; }};
  return load;
}

const TQueryLoad& OrderLoad() {
  static const TQueryLoad load{
      "OrderBy", "SELECT \"a\", \"c\" FROM \"ti\" ORDER BY \"c\"", kOrders, true, kOrderRows,
      [](int32_t) { return std::vector<int32_t>{}; },
      [](const TDigest& D) { return D.Rows == kOrderRows; }};
  return load;
}

// The same first rows, the cut written in each side's SQL.
TQueryLoad OrderRangeLoad(const std::string& Sql) {
  return TQueryLoad{"OrderByRange", Sql, kOrders, true, -1,
                    [](int32_t) { return std::vector<int32_t>{}; },
                    [](const TDigest& D) { return D.Rows == kOrderRows; }};
}
const std::string kOrderRange =
    "SELECT \"a\", \"c\" FROM \"ti\" ORDER BY \"c\" RANGE 1 TO " + std::to_string(kOrderRows);
const std::string kOrderLimit =
    "SELECT \"a\", \"c\" FROM \"ti\" ORDER BY \"c\" LIMIT " + std::to_string(kOrderRows);

void BM_Everyday_Select(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(SelectLoad()); });
}
void BM_SqliteEveryday_Select(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(SelectLoad()); });
}
void BM_Everyday_CountIndexed(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(CountLoad("ti", kCounts)); });
}
void BM_SqliteEveryday_CountIndexed(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(CountLoad("ti", kCounts)); });
}
void BM_Everyday_CountScan(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(CountLoad("t", kScans)); });
}
void BM_SqliteEveryday_CountScan(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(CountLoad("t", kScans)); });
}
void BM_Everyday_SumIndexed(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(SumLoad()); });
}
void BM_SqliteEveryday_SumIndexed(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(SumLoad()); });
}
void BM_Everyday_CountSumIndexed(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(CountSumLoad()); });
}
void BM_SqliteEveryday_CountSumIndexed(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(CountSumLoad()); });
}
void BM_Everyday_Join(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(JoinLoad()); });
}
void BM_SqliteEveryday_Join(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(JoinLoad()); });
}
void BM_Everyday_OrderBy(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(OrderLoad()); });
}
void BM_Everyday_OrderByRange(benchmark::State& State) {
  Guarded(State, [] { return QueryOurs(OrderRangeLoad(kOrderRange)); });
}
void BM_SqliteEveryday_OrderByRange(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(OrderRangeLoad(kOrderLimit)); });
}
void BM_SqliteEveryday_OrderBy(benchmark::State& State) {
  Guarded(State, [] { return QuerySqlite(OrderLoad()); });
}

// ---- UPDATE and DELETE of a key range --------------------------------------------------------------

const char* const kUpdate = "UPDATE \"t\" SET \"b\" = \"b\" + ? WHERE \"a\" BETWEEN ? AND ?";
const char* const kDelete = "DELETE FROM \"t\" WHERE \"a\" BETWEEN ? AND ?";

// kRangeRuns statements, each over its own 10 % of t (the updates over the
// upper half, the deletes over the lower), so that a run is long enough to
// time; afterwards (untimed) the table's rows are checked equal on both
// sides.
int32_t UpdateFirst(int32_t R) { return kUpdateFirst + R * kRangeRows; }
int32_t DeleteFirst(int32_t R) { return kDeleteFirst + R * kRangeRows; }

const char* const kRangeCheck = "SELECT COUNT(*), MIN(\"a\"), MAX(\"a\"), SUM(\"b\") FROM \"t\"";

std::string CheckRangeRowsOurs(benchmark::State& State, const std::string& Name) {
  State.PauseTiming();
  auto check = Ours().Prepare(kRangeCheck);
  const std::string fault = CheckPeer(Name, ExecuteOurs(*check, false));
  State.ResumeTiming();
  return fault;
}

std::string CheckRangeRowsSqlite(benchmark::State& State, const std::string& Name) {
  State.PauseTiming();
  TSqliteStatement check(Sqlite(), kRangeCheck);
  const std::string fault = CheckPeer(Name, StepSqlite(check.Statement, false));
  State.ResumeTiming();
  return fault;
}

void BM_Everyday_Update(benchmark::State& State) {
  Guarded(State, [&] {
    auto update = Ours().Prepare(kUpdate);
    SetInteger(*update, 0, kBValues);
    for (int32_t r = 0; r < kRangeRuns; ++r) {
      SetInteger(*update, 1, UpdateFirst(r));
      SetInteger(*update, 2, UpdateFirst(r) + kRangeRows - 1);
      std::unique_ptr<TZQBCursor>(update->Execute());
      if (update->AffectedRowCount() != kRangeRows) return std::string("the update missed rows");
    }
    return CheckRangeRowsOurs(State, "UpdateRows");
  });
}
void BM_SqliteEveryday_Update(benchmark::State& State) {
  Guarded(State, [&] {
    TSqliteStatement update(Sqlite(), kUpdate);
    sqlite3_bind_int(update.Statement, 1, kBValues);
    for (int32_t r = 0; r < kRangeRuns; ++r) {
      sqlite3_bind_int(update.Statement, 2, UpdateFirst(r));
      sqlite3_bind_int(update.Statement, 3, UpdateFirst(r) + kRangeRows - 1);
      const bool done = sqlite3_step(update.Statement) == SQLITE_DONE;
      sqlite3_reset(update.Statement);
      if (!done || sqlite3_changes(Sqlite().FDb) != kRangeRows)
        return std::string("the update missed rows");
    }
    return CheckRangeRowsSqlite(State, "UpdateRows");
  });
}
void BM_Everyday_Delete(benchmark::State& State) {
  Guarded(State, [&] {
    auto remove = Ours().Prepare(kDelete);
    for (int32_t r = 0; r < kRangeRuns; ++r) {
      SetInteger(*remove, 0, DeleteFirst(r));
      SetInteger(*remove, 1, DeleteFirst(r) + kRangeRows - 1);
      std::unique_ptr<TZQBCursor>(remove->Execute());
      if (remove->AffectedRowCount() != kRangeRows) return std::string("the delete missed rows");
    }
    return CheckRangeRowsOurs(State, "DeleteRows");
  });
}
void BM_SqliteEveryday_Delete(benchmark::State& State) {
  Guarded(State, [&] {
    TSqliteStatement remove(Sqlite(), kDelete);
    for (int32_t r = 0; r < kRangeRuns; ++r) {
      sqlite3_bind_int(remove.Statement, 1, DeleteFirst(r));
      sqlite3_bind_int(remove.Statement, 2, DeleteFirst(r) + kRangeRows - 1);
      const bool done = sqlite3_step(remove.Statement) == SQLITE_DONE;
      sqlite3_reset(remove.Statement);
      if (!done || sqlite3_changes(Sqlite().FDb) != kRangeRows)
        return std::string("the delete missed rows");
    }
    return CheckRangeRowsSqlite(State, "DeleteRows");
  });
}

// ---- Opening -----------------------------------------------------------------------------------------

// A configuration and database made once with the default hash rounds, so
// that every open hashes as a user's does.
std::string OpenFolder() {
  static const std::string folder = [] {
    const std::filesystem::path path = BenchFolder() / "open";
    std::filesystem::create_directories(path);
    auto engine = zqbsessiontest::OpenEngine(path.string() + "/");
    SetUserPasswordHashIterations(ZQBPasswordHashIterations);
    { TSessionDb world(*engine); }
    return path.string() + "/";
  }();
  return folder;
}

void BM_Everyday_Open(benchmark::State& State) {
  const std::string folder = OpenFolder();
  const int64_t derivations = UserPasswordDerivations();
  int64_t opens = 0;
  Guarded(State, [&] {
    opens += kOpens;
    bool opened = true;
    for (int32_t i = 0; i < kOpens; ++i) {
      auto engine = std::make_unique<TZQBEngineManager>();
      engine->Settings().SetConfigPath(U16(folder));
      SetUserPasswordHashIterations(ZQBPasswordHashIterations);
      engine->Open();
      {
        TSessionDb world(*engine);
        opened = world.Database != nullptr && opened;
      }
      engine.reset();
    }
    SetUserPasswordHashIterations(1);
    return opened ? "" : "the database did not open";
  });
  // Password key derivations per open with its log in (one is the bar).
  if (opens > 0) State.counters["hashes_per_open"] = double(UserPasswordDerivations() - derivations) / double(opens);
}

void BM_SqliteEveryday_Open(benchmark::State& State) {
  Guarded(State, [] {
    const std::string path = (BenchFolder() / "open.db").string();
    {
      TSqlite db("open");
      db.Exec("CREATE TABLE IF NOT EXISTS \"x\" (\"a\" INTEGER)");
    }
    bool opened = true;
    for (int32_t i = 0; i < kOpens; ++i) {
      TSqlite db("open");
      TSqliteStatement count(db, "SELECT COUNT(*) FROM \"x\"");
      opened = StepSqlite(count.Statement, false).Rows == 1 && opened;
    }
    return opened ? "" : "the database did not open";
  });
}

void BM_Everyday_PasswordHash(benchmark::State& State) {
  Guarded(State, [] {
    SetUserPasswordHashIterations(ZQBPasswordHashIterations);
    for (int32_t i = 0; i < kOpens; ++i) benchmark::DoNotOptimize(HashUserPassword(u"secret"));
    SetUserPasswordHashIterations(1);
    return "";
  });
}

// ---- Small statements ------------------------------------------------------------------------------

// The statements of the small script, each with whether its rows come in a
// defined order.
struct TSmallStatement {
  std::string Sql;
  bool Ordered;
};

const std::vector<TSmallStatement>& SmallScript() {
  static const std::vector<TSmallStatement> script = [] {
    std::vector<TSmallStatement> out;
    for (int32_t r = 0; r < kSmallRounds; ++r) {
      const std::string t = "\"m" + std::to_string(r) + "\"";
      out.push_back({"CREATE TABLE " + t +
                         " (\"id\" INTEGER, \"name\" VARCHAR(20), \"v\" INTEGER, PRIMARY KEY (\"id\"))",
                     false});
      for (int32_t i = 1; i <= 30; ++i)
        out.push_back({"INSERT INTO " + t + " (\"id\", \"name\", \"v\") VALUES (" +
                           std::to_string(i) + ", 'n" + std::to_string(i * 7 % 30) + "', " +
                           std::to_string((i * 7 + r) % 11) + ")",
                       false});
      out.push_back({"SELECT \"id\", \"name\" FROM " + t + " WHERE \"v\" > 5 ORDER BY \"id\"", true});
      out.push_back({"SELECT \"id\", CASE WHEN \"v\" < 4 THEN 'low' WHEN \"v\" < 8 THEN 'mid' "
                     "ELSE 'high' END FROM " + t + " ORDER BY \"id\"",
                     true});
      out.push_back({"SELECT COUNT(*) FROM " + t + " WHERE \"name\" LIKE 'n1%'", true});
      out.push_back({"SELECT \"id\" FROM " + t + " WHERE \"v\" = (SELECT MAX(\"v\") FROM " + t +
                         ") ORDER BY \"id\"",
                     true});
      out.push_back({"SELECT \"id\", \"v\" FROM " + t + " WHERE \"id\" IN (SELECT \"id\" FROM " + t +
                         " WHERE \"v\" < 3) ORDER BY \"v\", \"id\"",
                     true});
      out.push_back({"SELECT \"v\", COUNT(*) FROM " + t + " GROUP BY \"v\" ORDER BY \"v\"", true});
      out.push_back({"SELECT \"name\", \"id\" FROM " + t + " ORDER BY \"name\" DESC, \"id\"", true});
      out.push_back({"UPDATE " + t + " SET \"v\" = \"v\" + 1 WHERE \"id\" < 10", false});
      out.push_back({"SELECT SUM(\"v\") FROM " + t + " WHERE \"id\" BETWEEN 5 AND 25", true});
    }
    return out;
  }();
  return script;
}

// KeepOpen: the session's KeepTablesOpen, so that a table's files (and its
// journal) stay open between the statements instead of being checkpointed
// and closed after each one.
void RunSmallOurs(benchmark::State& State, bool KeepOpen) {
  TOurs ours(KeepOpen ? "small-kept" : "small");
  ours.World->Session->SetKeepTablesOpen(KeepOpen);
  Guarded(State, [&] {
    TDigester all(true);
    for (const TSmallStatement& statement : SmallScript()) {
      TZQBStatementManager* prepared = ours.Db().PrepareStatement(U16(statement.Sql));
      TDigest digest;
      try {
        digest = ExecuteOurs(*prepared, statement.Ordered);
      } catch (...) {
        ours.Db().FreeStatementManager(prepared);
        throw;
      }
      ours.Db().FreeStatementManager(prepared);
      all.Integer(int64_t(digest.Value));
      all.Integer(digest.Rows);
      all.EndRow();
    }
    return CheckPeer("Small", all.Digest());
  });
}

void BM_Everyday_Small(benchmark::State& State) { RunSmallOurs(State, false); }
void BM_Everyday_SmallKeepOpen(benchmark::State& State) { RunSmallOurs(State, true); }

void BM_SqliteEveryday_Small(benchmark::State& State) {
  TSqlite db("small");
  Guarded(State, [&] {
    TDigester all(true);
    for (const TSmallStatement& statement : SmallScript()) {
      TSqliteStatement prepared(db, statement.Sql);
      const TDigest digest = StepSqlite(prepared.Statement, statement.Ordered);
      all.Integer(int64_t(digest.Value));
      all.Integer(digest.Rows);
      all.EndRow();
    }
    return CheckPeer("Small", all.Digest());
  });
}

// ---- The comma join ------------------------------------------------------------------------------------

std::vector<std::string> CommaSetUp() {
  std::vector<std::string> out;
  for (int32_t k = 1; k <= kCommaTables; ++k) {
    const std::string t = "\"j" + std::to_string(k) + "\"";
    out.push_back("CREATE TABLE " + t + " (\"a\" INTEGER, \"b\" INTEGER)");
    for (int32_t i = 0; i < kCommaRows; ++i)
      out.push_back("INSERT INTO " + t + " (\"a\", \"b\") VALUES (" + std::to_string(i) + ", " +
                    std::to_string((i * 3 + k) % kCommaRows) + ")");
  }
  return out;
}

std::string CommaJoin() {
  std::string select = "SELECT \"j1\".\"a\", \"j" + std::to_string(kCommaTables) + "\".\"b\" FROM ";
  std::string where;
  for (int32_t k = 1; k <= kCommaTables; ++k) {
    select += (k > 1 ? ", \"j" : "\"j") + std::to_string(k) + "\"";
    if (k > 1)
      where += std::string(k > 2 ? " AND " : "") + "\"j" + std::to_string(k - 1) + "\".\"a\" = \"j" +
               std::to_string(k) + "\".\"b\"";
  }
  return select + " WHERE " + where;
}

void BM_Everyday_CommaJoin(benchmark::State& State) {
  std::unique_ptr<TOurs> ours;
  try {
    ours = std::make_unique<TOurs>("comma");
    for (const std::string& statement : CommaSetUp()) ours->Run(statement);
  } catch (const EZQBException& E) {
    State.SkipWithError(("setting up failed: " + U8(E.ErrorMsg())).c_str());
    return;
  }
  Guarded(State, [&] {
    auto statement = ours->Prepare(CommaJoin());
    const TDigest digest = ExecuteOurs(*statement, false);
    if (digest.Rows != kCommaRows) return std::string("the comma join's rows are wrong");
    return CheckPeer("CommaJoin", digest);
  });
}

void BM_SqliteEveryday_CommaJoin(benchmark::State& State) {
  auto db = std::make_unique<TSqlite>("comma");
  for (const std::string& statement : CommaSetUp()) db->Exec(statement);
  Guarded(State, [&] {
    TSqliteStatement statement(*db, CommaJoin());
    const TDigest digest = StepSqlite(statement.Statement, false);
    if (digest.Rows != kCommaRows) return std::string("the comma join's rows are wrong");
    return CheckPeer("CommaJoin", digest);
  });
}

#define ZQB_EVERYDAY(Name)                                                             \
  BENCHMARK(BM_Everyday_##Name)->Iterations(1)->Unit(benchmark::kMillisecond);         \
  BENCHMARK(BM_SqliteEveryday_##Name)->Iterations(1)->Unit(benchmark::kMillisecond)

ZQB_EVERYDAY(Insert);
ZQB_EVERYDAY(InsertIndexed);
ZQB_EVERYDAY(Select);
ZQB_EVERYDAY(CountIndexed);
ZQB_EVERYDAY(CountScan);
ZQB_EVERYDAY(SumIndexed);
ZQB_EVERYDAY(CountSumIndexed);
ZQB_EVERYDAY(Join);
ZQB_EVERYDAY(OrderBy);
ZQB_EVERYDAY(OrderByRange);
ZQB_EVERYDAY(Update);
ZQB_EVERYDAY(Delete);
ZQB_EVERYDAY(Open);
BENCHMARK(BM_Everyday_PasswordHash)->Iterations(1)->Unit(benchmark::kMillisecond);
ZQB_EVERYDAY(Small);
BENCHMARK(BM_Everyday_SmallKeepOpen)->Iterations(1)->Unit(benchmark::kMillisecond);
ZQB_EVERYDAY(CommaJoin);

// ---- Joins of a detail table to its master, walked in the master's key order ------------------
//
// A block of its own: the master m (2,000 rows, key id, and a text key code)
// and the detail d (20,000 rows, 10 a master, stored in the master's order,
// so that the joined key repeats and ascends), in databases of their own.
//   Everyday/DetailJoin      10 joins of d with m on m's integer key, the
//                            WHERE a range of 10,000 rows of d
//   Everyday/DetailJoinText  the same on m's text key (VARCHAR(10) primary
//                            key of another table mt)

constexpr int32_t kMasters = 2000;
constexpr int32_t kDetailsEach = 10;
constexpr int32_t kDetailRuns = 10;
constexpr int32_t kDetailRange = 10000;

ZQB_BENCH_PEER("BM_Everyday_DetailJoin", "BM_SqliteEveryday_DetailJoin");
ZQB_BENCH_PEER("BM_Everyday_DetailJoinText", "BM_SqliteEveryday_DetailJoinText");

std::string MasterCode(int32_t Id) {
  std::string code = std::to_string(Id);
  return "m" + std::string(6 - code.size(), '0') + code;
}

std::vector<std::string> DetailSetUp() {
  std::vector<std::string> out{
      "CREATE TABLE \"m\" (\"id\" INTEGER, \"name\" VARCHAR(20), PRIMARY KEY (\"id\"))",
      "CREATE TABLE \"mt\" (\"code\" VARCHAR(10), \"name\" VARCHAR(20), PRIMARY KEY (\"code\"))",
      "CREATE TABLE \"d\" (\"id\" INTEGER, \"mid\" INTEGER, \"code\" VARCHAR(10), "
      "PRIMARY KEY (\"id\"))"};
  for (int32_t i = 1; i <= kMasters; ++i) {
    out.push_back("INSERT INTO \"m\" (\"id\", \"name\") VALUES (" + std::to_string(i) +
                  ", 'master-" + std::to_string(i) + "')");
    out.push_back("INSERT INTO \"mt\" (\"code\", \"name\") VALUES ('" + MasterCode(i) +
                  "', 'master-" + std::to_string(i) + "')");
  }
  for (int32_t i = 0; i < kMasters * kDetailsEach; ++i) {
    const int32_t master = 1 + i / kDetailsEach;
    out.push_back("INSERT INTO \"d\" (\"id\", \"mid\", \"code\") VALUES (" + std::to_string(i + 1) +
                  ", " + std::to_string(master) + ", '" + MasterCode(master) + "')");
  }
  return out;
}

int32_t DetailStart(int32_t R) {
  return 1 + (R * 997) % (kMasters * kDetailsEach - kDetailRange);
}

const char* const kDetailJoin =
    "SELECT \"d\".\"id\", \"m\".\"name\" FROM \"d\" INNER JOIN \"m\" ON \"m\".\"id\" = \"d\".\"mid\" "
    "WHERE \"d\".\"id\" BETWEEN ? AND ?";
const char* const kDetailJoinText =
    "SELECT \"d\".\"id\", \"mt\".\"name\" FROM \"d\" INNER JOIN \"mt\" ON \"mt\".\"code\" = "
    "\"d\".\"code\" WHERE \"d\".\"id\" BETWEEN ? AND ?";

std::string DetailJoinOurs(TOurs& Ours, const char* Sql, const std::string& Name) {
  auto statement = Ours.Prepare(Sql);
  TDigester all(false);
  for (int32_t r = 0; r < kDetailRuns; ++r) {
    SetInteger(*statement, 0, DetailStart(r));
    SetInteger(*statement, 1, DetailStart(r) + kDetailRange - 1);
    const TDigest digest = ExecuteOurs(*statement, false);
    if (digest.Rows != kDetailRange) return Name + ": a result is wrong";
    all.Integer(int64_t(digest.Value));
    all.EndRow();
  }
  return CheckPeer(Name, all.Digest());
}

std::string DetailJoinSqlite(TSqlite& Db, const char* Sql, const std::string& Name) {
  TSqliteStatement statement(Db, Sql);
  TDigester all(false);
  for (int32_t r = 0; r < kDetailRuns; ++r) {
    sqlite3_bind_int(statement.Statement, 1, DetailStart(r));
    sqlite3_bind_int(statement.Statement, 2, DetailStart(r) + kDetailRange - 1);
    const TDigest digest = StepSqlite(statement.Statement, false);
    if (digest.Rows != kDetailRange) return Name + ": a result is wrong";
    all.Integer(int64_t(digest.Value));
    all.EndRow();
  }
  return CheckPeer(Name, all.Digest());
}

// Both sides' detail databases, made at first use (untimed: in the SetUp).
TOurs* GDetailOurs = nullptr;
TSqlite* GDetailSqlite = nullptr;

void SetUpDetailOurs() {
  if (GDetailOurs != nullptr) return;
  static TOurs ours("detail");
  const std::vector<std::string> statements = DetailSetUp();
  // The three tables first, then their rows in one transaction.
  for (size_t i = 0; i < 3; ++i) ours.Run(statements[i]);
  ours.Db().StartTransaction({}, 1000);
  for (size_t i = 3; i < statements.size(); ++i) ours.Run(statements[i]);
  ours.Db().Commit(false, false);
  GDetailOurs = &ours;
}

void SetUpDetailSqlite() {
  if (GDetailSqlite != nullptr) return;
  static TSqlite db("detail");
  db.Exec("BEGIN");
  for (const std::string& statement : DetailSetUp()) db.Exec(statement);
  db.Exec("COMMIT");
  GDetailSqlite = &db;
}

void BM_Everyday_DetailJoin(benchmark::State& State) {
  Guarded(State, [] { return DetailJoinOurs(*GDetailOurs, kDetailJoin, "DetailJoin"); },
          SetUpDetailOurs);
}
void BM_SqliteEveryday_DetailJoin(benchmark::State& State) {
  Guarded(State, [] { return DetailJoinSqlite(*GDetailSqlite, kDetailJoin, "DetailJoin"); },
          SetUpDetailSqlite);
}
void BM_Everyday_DetailJoinText(benchmark::State& State) {
  Guarded(State,
          [] { return DetailJoinOurs(*GDetailOurs, kDetailJoinText, "DetailJoinText"); },
          SetUpDetailOurs);
}
void BM_SqliteEveryday_DetailJoinText(benchmark::State& State) {
  Guarded(State,
          [] { return DetailJoinSqlite(*GDetailSqlite, kDetailJoinText, "DetailJoinText"); },
          SetUpDetailSqlite);
}

ZQB_EVERYDAY(DetailJoin);
ZQB_EVERYDAY(DetailJoinText);

}  // namespace
