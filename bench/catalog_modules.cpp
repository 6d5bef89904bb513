// External routine calls. The test module's AddOne (IN A INTEGER, OUT B
// INTEGER: B := A + 1; tests/modules/zqbroutinesmodule.cpp) is called one
// million times per iteration through TZQBModule::CallRoutine, with its
// parameter block written, handed to the library, its output block fetched
// with the size query and read back into the parameter list. Side by side in
// the same run: the same body as a plain C++ call (not inlined), and as a
// SQLite user function (sqlite3_create_function) over SELECT f(x) of one
// million rows of an in-memory table. Each run reports calls per second
// (items_per_second); the shared main prints SQLite's time over ours.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/zqbbenchpeers.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbmodules.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbparams.h"
#include "platform/zqbpltext.h"

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
#define ZQB_BENCH_HAS_SQLITE 1
#endif

namespace {

constexpr int32_t kCalls = 1000000;

// One configuration with the module loaded for routines and one open handle.
struct TModuleFixture {
  TZQBConfig Config;
  TZQBModule* Module = nullptr;
  uintptr_t Handle = 0;
  TZQBParamValues Params{1};
  TZQBParamValue* A = nullptr;
  TZQBParamValue* B = nullptr;

  TModuleFixture() {
    Config.SetCharacterSet(1);
    auto module = std::make_unique<TZQBModule>(&Config);
    module->SetName(u"Routines");
    module->SetPath(zqbpl::Utf8ToUtf16(ZQB_TEST_MODULE_ROUTINES));
    module->SetLockSlot(Config.GetNewModuleLockSlot());
    Config.Modules()->Add(module.get());
    Module = module.release();
    Module->LoadModule(ZQBModuleExternalRoutines);
    Handle = Module->OpenModule();
    A = AddParam(u"A", ZQB_PARAM_INPUT);
    B = AddParam(u"B", ZQB_PARAM_OUTPUT);
  }
  ~TModuleFixture() {
    Module->CloseModule(Handle);
    Module->UnloadModule();
  }
  TZQBParamValue* AddParam(const std::u16string& Name, int32_t ParamType) {
    TZQBParamValue* p = Params.CreateNew();
    p->SetName(Name);
    p->SetParamType(ParamType);
    p->SetDataType(ZQB_DT_INTEGER);
    return p;
  }
};

[[gnu::noinline]] int32_t AddOne(int32_t A) { return int32_t(uint32_t(A) + 1u); }

void BM_Module_CallRoutine(benchmark::State& State) {
  TModuleFixture f;
  int64_t sum = 0;
  for (auto _ : State) {
    for (int32_t i = 0; i < kCalls; ++i) {
      f.A->SetAsInteger(i);
      f.Module->CallRoutine(f.Handle, u"AddOne", f.Params);
      sum += f.B->GetInteger();
    }
  }
  if (sum != int64_t(State.iterations()) * (int64_t(kCalls) * (kCalls + 1) / 2))
    State.SkipWithError("wrong results");
  State.SetItemsProcessed(State.iterations() * kCalls);
}
BENCHMARK(BM_Module_CallRoutine)->Unit(benchmark::kMillisecond);

void BM_Module_PlainCall(benchmark::State& State) {
  int64_t sum = 0;
  for (auto _ : State) {
    for (int32_t i = 0; i < kCalls; ++i) {
      benchmark::DoNotOptimize(i);
      sum += AddOne(i);
    }
  }
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(State.iterations() * kCalls);
}
BENCHMARK(BM_Module_PlainCall)->Unit(benchmark::kMillisecond);

#ifdef ZQB_BENCH_HAS_SQLITE
void SQLiteAddOne(sqlite3_context* Context, int, sqlite3_value** Args) {
  if (sqlite3_value_type(Args[0]) == SQLITE_NULL) return sqlite3_result_null(Context);
  sqlite3_result_int(Context, AddOne(sqlite3_value_int(Args[0])));
}

void BM_Module_SQLiteFunction(benchmark::State& State) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  sqlite3_exec(db,
               "CREATE TABLE t(x INTEGER);"
               "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 999999) "
               "INSERT INTO t SELECT i FROM n;",
               nullptr, nullptr, nullptr);
  sqlite3_create_function(db, "addone", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                          &SQLiteAddOne, nullptr, nullptr);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, "SELECT addone(x) FROM t", -1, &stmt, nullptr);
  int64_t sum = 0, rows = 0;
  for (auto _ : State) {
    sqlite3_reset(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      sum += sqlite3_column_int(stmt, 0);
      ++rows;
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  if (rows != int64_t(State.iterations()) * kCalls) State.SkipWithError("wrong row count");
  benchmark::DoNotOptimize(sum);
  State.SetItemsProcessed(State.iterations() * kCalls);
}
BENCHMARK(BM_Module_SQLiteFunction)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_Module_CallRoutine", "BM_Module_SQLiteFunction");
#endif

ZQB_BENCH_PEER("BM_Module_CallRoutine", "BM_Module_PlainCall");

}  // namespace
