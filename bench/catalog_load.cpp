// Database catalogue storage at the size of a large application database:
// 1,000 tables of 20 columns (c0 INTEGER, the primary key; c1 to c9 INTEGER;
// c10 to c19 VARCHAR(20)), each with its primary key and two indexes (on c1,
// and on c10 with c2), and 100 views over them (live ones, and grouped ones
// with an index of their own). The catalogue body is saved, loaded into a
// new catalogue with every view's query compiled (as a database open that
// then uses its views does), and every table is looked up by name.
//
// The peer is SQLite opening a database file of the same schema and
// preparing one statement, which reads and parses its whole schema.
//
// Names in the views' queries bind through the Default schema's tables and
// views (FindVirtualTable, TZQBColumn::BindToken), as the catalogue root's
// binding of stored SQL does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbstream.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define ZQB_BENCH_HAS_SQLITE 1
#endif

namespace {

constexpr int32_t kTables = 1000;
constexpr int32_t kColumns = 20;
constexpr int32_t kIntegerColumns = 10;
constexpr int32_t kViews = 100;
constexpr int32_t kBodyGrowth = 65536;

std::u16string Text(const std::string& S) { return zqbpl::Utf8ToUtf16(S); }
std::string TableName(int32_t T) { return "t" + std::to_string(T); }
std::string ColumnName(int32_t C) { return "c" + std::to_string(C); }

// View v: even ones are live (a projection with a condition), odd ones
// grouped (materialised) with an index of their own.
std::string ViewQuery(int32_t V) {
  const std::string table = TableName(V * (kTables / kViews));
  if (V % 2 == 0) return "SELECT c0, c1, c10 FROM " + table + " WHERE c2 > 0";
  return "SELECT c1, COUNT(*) AS n, MAX(c10) AS m FROM " + table + " GROUP BY c1";
}

// One session's configuration with its parser, validater and builder.
struct TSession {
  TSession() {
    Config.SetCharacterSet(1);
    Config.SetParser(&Parser);
    Config.SetValidater(&Validater);
    Config.SetBuilder(&Builder);
    Config.OnGetInformationCollationName = [](int32_t) { return std::u16string(u"ANSI"); };
  }
  TZQBExprParser Parser;
  TZQBExprValidater Validater;
  TZQBExprBuilder Builder;
  TZQBConfig Config;
};

// The catalogue root, binding table and column names through its Default
// schema.
class TBenchCatalog : public TZQBCatalog {
 public:
  using TZQBCatalog::TZQBCatalog;

  TZQBVirtualTable* Lookup(const std::u16string& Name) {
    return FindVirtualTable(DefaultSchema(), Name, nullptr, true, true);
  }
  void ResolveReference(TZQBExprToken* Token, TZQBTokenType Kind, bool, TZQBUser*,
                        TZQBConfigObject* ParentTable, const std::u16string&,
                        const std::u16string& DefaultTableName, TZQBTableLookups*) override {
    if (Kind == ttTABLEREF) {
      if (Token->TokenOperator != toDERIVED) Lookup(Token->Name);
      return;
    }
    if (Kind != ttCOLUMNREF && Kind != ttROWCOLUMNREF) return;
    TZQBVirtualTable* table = Token->SourceToken != nullptr ? Lookup(Token->SourceToken->Name)
                              : ParentTable != nullptr
                                  ? static_cast<TZQBVirtualTable*>(ParentTable)
                                  : Lookup(Token->SourceName.empty() ? DefaultTableName
                                                                     : Token->SourceName);
    table->Columns()->FindColumn(Token->Name, true)->BindToken(Token);
  }
  bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken,
                      TZQBTableLookups*) override {
    TZQBVirtualTable* table = FindVirtualTable(DefaultSchema(), TableToken->Name, nullptr, false, true);
    return table != nullptr && table->Columns()->FindColumn(ColumnToken->Name, false) != nullptr;
  }

 protected:
  TZQBColumns* FindTableColumns(TZQBExprToken* TableToken, TZQBConfigObject*& Table) override {
    TZQBVirtualTable* table = Lookup(TableToken->Name);
    Table = table;
    return table->Columns();
  }
};

TZQBIndex* AddIndex(TZQBBaseTable* Table, const std::string& Name, int32_t Type,
                    std::initializer_list<int32_t> Columns) {
  auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
  index->SetName(Text(Name));
  index->SetIndexType(Type);
  for (int32_t c : Columns)
    index->IndexColumns()->AddColumn(Table->Columns()->FindColumn(Text(ColumnName(c)), true));
  Table->AdjustIndexPageSize(index);
  Table->Indexes()->Add(index);
  return index;
}

void AddTable(TZQBCatalog& Catalog, int32_t T) {
  TZQBSchema* schema = Catalog.DefaultSchema();
  auto* table = static_cast<TZQBBaseTable*>(schema->Tables()->GetNewObject());
  table->SetName(Text(TableName(T)));
  table->SetDescription(Text("Table number " + std::to_string(T)));
  table->SetLockSlot(T + 1);
  table->CreateSystemColumns();
  for (int32_t c = 0; c < kColumns; ++c) {
    auto* column = static_cast<TZQBColumn*>(table->Columns()->GetNewObject());
    column->SetName(Text(ColumnName(c)));
    column->SetDataType(c < kIntegerColumns ? ZQB_DT_INTEGER : ZQB_DT_CHAR);
    if (c >= kIntegerColumns) column->SetLength(20);
    column->SetRequired(c == 0);
    table->Columns()->Add(column);
  }
  table->Columns()->UpdateLayout();
  auto* key = static_cast<TZQBConstraint*>(table->Constraints()->GetNewObject());
  key->SetName(Text("PK_" + TableName(T)));
  key->SetConstraintType(ZQBConstraintPrimaryKey);
  key->ConstraintColumns()->AddColumn(table->Columns()->FindColumn(u"c0", true));
  table->Constraints()->Add(key);
  TZQBIndex* keyIndex = AddIndex(table, "PK_" + TableName(T), ZQBIndexPrimaryKey, {0});
  keyIndex->SetOwnerConstraintID(key->ID());
  key->SetEnforcingIndex(keyIndex);
  AddIndex(table, "I1_" + TableName(T), ZQBIndexPlain, {1});
  AddIndex(table, "I2_" + TableName(T), ZQBIndexPlain, {10, 2});
  schema->Tables()->Add(table);
}

void AddView(TZQBCatalog& Catalog, int32_t V) {
  TZQBSchema* schema = Catalog.DefaultSchema();
  auto* view = static_cast<TZQBView*>(schema->Views()->GetNewObject());
  view->SetName(Text("v" + std::to_string(V)));
  view->SetLockSlot(kTables + V + 1);
  view->Definition()->SetExpression(Text(ViewQuery(V)));
  schema->Views()->Add(view);
  view->Definition()->Normalize();
  view->Compile();
  if (!view->Updateable()) {
    auto* index = static_cast<TZQBIndex*>(view->Indexes()->GetNewObject());
    index->SetName(Text("vi" + std::to_string(V)));
    index->IndexColumns()->AddColumn(view->Columns()->FindColumn(u"m", true));
    view->Indexes()->Add(index);
  }
}

void SaveBody(TZQBCatalog& Catalog, TZQBMemoryStream& Stream, int32_t LastSize = 0) {
  Stream.SetBlockSize(kBodyGrowth);
  if (LastSize > 0) Stream.SetCapacity(LastSize);
  Catalog.SetVersion(ZQBCurrentConfigVersion);
  Catalog.Save(Stream, false);
}

// The catalogue of the figures, built once, and its saved body.
struct TFixture {
  TFixture() {
    for (int32_t t = 0; t < kTables; ++t) AddTable(Catalog, t);
    for (int32_t v = 0; v < kViews; ++v) AddView(Catalog, v);
    SaveBody(Catalog, Body);
    BodySize = Body.Size();
    for (int32_t t = 0; t < kTables; ++t) Names.push_back(Text(TableName(t)));
  }
  TSession Session;
  TBenchCatalog Catalog{&Session.Config};
  TZQBMemoryStream Body{1};
  int32_t BodySize = 0;
  std::vector<std::u16string> Names;
};

TFixture& Fixture() {
  static TFixture fixture;
  return fixture;
}

void Counters(benchmark::State& State) {
  TFixture& f = Fixture();
  State.counters["tables"] = f.Catalog.DefaultSchema()->Tables()->Count();
  State.counters["views"] = f.Catalog.DefaultSchema()->Views()->Count();
  State.counters["bodyKB"] = f.BodySize / 1024.0;
}

void BM_Catalog_Save(benchmark::State& State) {
  TFixture& f = Fixture();
  for (auto _ : State) {
    TZQBMemoryStream stream(1);
    SaveBody(f.Catalog, stream, f.BodySize);
    benchmark::DoNotOptimize(stream.Memory());
    if (stream.Size() != f.BodySize) State.SkipWithError("the saved body changed");
  }
  Counters(State);
}
BENCHMARK(BM_Catalog_Save)->Unit(benchmark::kMillisecond);

// A new catalogue loads the body and compiles every view, as a database
// opens its catalogue file and then uses its views.
void BM_Catalog_Load(benchmark::State& State) {
  TFixture& f = Fixture();
  for (auto _ : State) {
    auto catalog = std::make_unique<TBenchCatalog>(&f.Session.Config);
    f.Body.Position(0);
    catalog->Load(f.Body);
    TZQBViews* views = catalog->DefaultSchema()->Views();
    for (int32_t v = 0; v < views->Count(); ++v) views->GetView(v)->Compile();
    State.PauseTiming();
    if (views->Count() != kViews || catalog->DefaultSchema()->Tables()->Count() != kTables)
      State.SkipWithError("objects lost");
    catalog.reset();
    State.ResumeTiming();
  }
  Counters(State);
}
BENCHMARK(BM_Catalog_Load)->Unit(benchmark::kMillisecond);

void BM_Catalog_LookupEveryTable(benchmark::State& State) {
  TFixture& f = Fixture();
  TZQBSchema* schema = f.Catalog.DefaultSchema();
  for (auto _ : State) {
    for (const std::u16string& name : f.Names)
      benchmark::DoNotOptimize(f.Catalog.FindVirtualTable(schema, name, nullptr, true, false));
  }
  State.counters["lookups"] = double(f.Names.size());
}
BENCHMARK(BM_Catalog_LookupEveryTable)->Unit(benchmark::kMicrosecond);

#ifdef ZQB_BENCH_HAS_SQLITE

// The same schema in a SQLite database file, written once.
const std::string& SQLiteFile() {
  static const std::string path = [] {
    std::string file = (zqbbench::BenchFolder("catalog-load") / "catalog.sqlite").string();
    std::remove(file.c_str());
    sqlite3* db = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return std::string();
    std::string script = "BEGIN;";
    for (int32_t t = 0; t < kTables; ++t) {
      const std::string table = TableName(t);
      script += "CREATE TABLE " + table + " (";
      for (int32_t c = 0; c < kColumns; ++c) {
        script += (c > 0 ? ", " : "") + ColumnName(c);
        script += c < kIntegerColumns ? " INTEGER" : " VARCHAR(20)";
        if (c == 0) script += " NOT NULL PRIMARY KEY";
      }
      script += ");CREATE INDEX I1_" + table + " ON " + table + " (c1);";
      script += "CREATE INDEX I2_" + table + " ON " + table + " (c10, c2);";
    }
    for (int32_t v = 0; v < kViews; ++v)
      script += "CREATE VIEW v" + std::to_string(v) + " AS " + ViewQuery(v) + ";";
    script += "COMMIT;";
    const bool ok = sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok ? file : std::string();
  }();
  return path;
}

void BM_SQLite_OpenPrepare(benchmark::State& State) {
  const std::string& file = SQLiteFile();
  if (file.empty()) {
    State.SkipWithError("the SQLite database could not be written");
    return;
  }
  const std::string sql = "SELECT c1, c10 FROM v98 WHERE c0 = 1";
  for (auto _ : State) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr) != SQLITE_OK)
      State.SkipWithError(sqlite3_errmsg(db));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  State.counters["tables"] = kTables;
  State.counters["views"] = kViews;
}
BENCHMARK(BM_SQLite_OpenPrepare)->Unit(benchmark::kMillisecond);

ZQB_BENCH_PEER("BM_Catalog_Load", "BM_SQLite_OpenPrepare");

#endif

}  // namespace
