// Expression evaluation speed over 1,000,000 generated rows of
// (A INTEGER, B INTEGER, C VARCHAR(12)), three ways side by side:
//   - Eval: the evaluator over the parsed and typed expression; each row is
//     copied into a row values object's buffer (as a navigator reads a row
//     into its cursor's buffer) and the column references read its row
//     values in place;
//   - Direct: the same computation written in C++ over plain arrays;
//     DirectImage: the filter written in C++ over the row image the
//     evaluator reads (presence bytes, integers and the text's count and
//     first unit read in place, no copy);
//   - SQLite: the same expression in a query over a table of the same rows
//     in an in-memory database (only the query is timed).
// Two expressions: the filter "A * 2 + B > 100 AND C LIKE 'x%'" (matches
// counted) and a CASE of ten WHEN terms and an ELSE (results summed). Every
// run checks that the three agree and aborts when they do not. Items are
// rows. Run a release build: build/<dir>/bench/sql_bench --benchmark_filter=Eval
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/sql/evaltesthelpers.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

constexpr int32_t kRows = 1000000;
constexpr int32_t kTextLength = 12;

const char* const kFilter = "A * 2 + B > 100 AND C LIKE 'x%'";
const char* const kCase =
    "CASE WHEN A < 10 THEN 1 WHEN A < 20 THEN 2 WHEN A < 30 THEN 3 WHEN A < 40 THEN 4 "
    "WHEN A < 50 THEN 5 WHEN A < 60 THEN 6 WHEN A < 70 THEN 7 WHEN A < 80 THEN 8 "
    "WHEN A < 90 THEN 9 WHEN A < 100 THEN 10 ELSE 0 END";

[[noreturn]] void Fail(const std::string& Message) {
  std::fprintf(stderr, "sql_eval: %s\n", Message.c_str());
  std::abort();
}

// The generated rows as plain arrays: A in 0..109, B in 0..99, C 1..12
// lower-case letters, a quarter of them starting with 'x'.
struct TRows {
  std::vector<int32_t> A;
  std::vector<int32_t> B;
  std::vector<std::u16string> C;
};

const TRows& Rows() {
  static const TRows rows = [] {
    TRows r;
    r.A.reserve(kRows);
    r.B.reserve(kRows);
    r.C.reserve(kRows);
    std::mt19937 random(20261215);
    for (int32_t i = 0; i < kRows; ++i) {
      r.A.push_back(static_cast<int32_t>(random() % 110));
      r.B.push_back(static_cast<int32_t>(random() % 100));
      const int32_t length = 1 + static_cast<int32_t>(random() % kTextLength);
      std::u16string c;
      for (int32_t k = 0; k < length; ++k) c.push_back(static_cast<char16_t>(u'a' + random() % 26));
      if (random() % 4 == 0)
        c[0] = u'x';
      else if (c[0] == u'x')
        c[0] = u'y';
      r.C.push_back(std::move(c));
    }
    return r;
  }();
  return rows;
}

// ---- Direct C++ ----------------------------------------------------------------

int64_t DirectFilter(const TRows& R) {
  int64_t count = 0;
  for (size_t i = 0; i < R.A.size(); ++i)
    if (R.A[i] * 2 + R.B[i] > 100 && !R.C[i].empty() && R.C[i][0] == u'x') ++count;
  return count;
}

int32_t DirectCaseTerm(int32_t A) {
  if (A < 10) return 1;
  if (A < 20) return 2;
  if (A < 30) return 3;
  if (A < 40) return 4;
  if (A < 50) return 5;
  if (A < 60) return 6;
  if (A < 70) return 7;
  if (A < 80) return 8;
  if (A < 90) return 9;
  if (A < 100) return 10;
  return 0;
}

int64_t DirectCase(const TRows& R) {
  int64_t sum = 0;
  for (size_t i = 0; i < R.A.size(); ++i) sum += DirectCaseTerm(R.A[i]);
  return sum;
}

// ---- The evaluator ---------------------------------------------------------------

// The rows laid out as a row file holds them: one row buffer after another,
// each written through a row values object bound to the columns.
class TRowImage {
 public:
  TRowImage() : FColumns(1) {
    FColumns.Add(u"A", ZQB_DT_INTEGER);
    FColumns.Add(u"B", ZQB_DT_INTEGER);
    FColumns.Add(u"C", ZQB_DT_CHAR, ZQB_ST_VARIABLE, kTextLength);
    FColumns.Layout();
    FRow = std::make_unique<zqbtest::TTestRowValues>(1, FColumns);
    FRowSize = static_cast<size_t>(FColumns.RowsetRowSize());
    const TRows& rows = Rows();
    FImage.resize(FRowSize * rows.A.size());
    for (size_t i = 0; i < rows.A.size(); ++i) {
      FRow->Items(0)->SetAsInteger(rows.A[i]);
      FRow->Items(1)->SetAsInteger(rows.B[i]);
      FRow->Items(2)->SetAsString(rows.C[i]);
      std::memcpy(FImage.data() + i * FRowSize, FRow->FBuffer.Memory(), FRowSize);
    }
  }

  size_t Count() const { return FImage.size() / FRowSize; }
  size_t RowSize() const { return FRowSize; }
  const uint8_t* Data() const { return FImage.data(); }
  // Where column I's slot starts in a row.
  size_t Offset(int32_t I) { return static_cast<size_t>(FColumns.Column(I).RowOffset()); }
  zqbtest::TTestRowValues& Row() { return *FRow; }
  // Reads row I into the row values' buffer.
  void Read(size_t I) {
    std::memcpy(FRow->FBuffer.Memory(), FImage.data() + I * FRowSize, FRowSize);
  }

 private:
  zqbtest::TTestColumns FColumns;
  std::unique_ptr<zqbtest::TTestRowValues> FRow;
  size_t FRowSize = 0;
  std::vector<uint8_t> FImage;
};

TRowImage& Image() {
  static TRowImage image;
  return image;
}

// The filter over the row image: a slot is its presence byte, then an
// Integer's four bytes or a VarChar's UInt16 count and UTF-16 units.
int64_t DirectImageFilter(TRowImage& Image) {
  const size_t a = Image.Offset(0);
  const size_t b = Image.Offset(1);
  const size_t c = Image.Offset(2);
  const size_t size = Image.RowSize();
  int64_t count = 0;
  const uint8_t* row = Image.Data();
  for (size_t i = 0, n = Image.Count(); i < n; ++i, row += size) {
    if (row[a] == 0 || row[b] == 0 || row[c] == 0) continue;
    int32_t x;
    int32_t y;
    uint16_t length;
    char16_t first;
    std::memcpy(&x, row + a + 1, 4);
    std::memcpy(&y, row + b + 1, 4);
    std::memcpy(&length, row + c + 1, 2);
    std::memcpy(&first, row + c + 3, 2);
    if (x * 2 + y > 100 && length > 0 && first == u'x') ++count;
  }
  return count;
}

// Column references read the current row's values.
class TBenchEvaluator : public TZQBExprEvaluator {
 public:
  explicit TBenchEvaluator(zqbtest::TTestRowValues* Row) : TZQBExprEvaluator(1), FRow(Row) {}
  void CreateTokenValue(TZQBExprToken* Token) override {
    if (Token->Value != nullptr) return;
    if (Token->TokenType == ttCOLUMNREF) {
      TZQBRowValue* column = nullptr;
      for (int32_t i = 0; i < FRow->Count(); ++i) {
        auto* value = static_cast<TZQBRowValue*>(FRow->Items(i));
        if (value->Column()->Name() == Token->Name) column = value;
      }
      if (column == nullptr) Fail("unknown column " + U8(Token->Name));
      Token->Value = std::make_unique<zqbtest::TBoundColumnValue>(column, &FRow->FBuffer);
      return;
    }
    TZQBExprEvaluator::CreateTokenValue(Token);
  }

 private:
  zqbtest::TTestRowValues* FRow;
};

// The expression parsed once and typed by the validater's stand-in.
TZQBTokenPtr ParseBenchExpr(const char* Text) {
  TTestRow types;
  types.Add("A", ZQB_DT_INTEGER, "0");
  types.Add("B", ZQB_DT_INTEGER, "0");
  types.Add("C", ZQB_DT_CHAR, "");
  return ParseTyped(Text, &types);
}

// Evaluates Text over every row: the filter counts True results, the CASE
// sums its results.
int64_t EvalRows(TBenchEvaluator& Evaluator, TZQBExprToken* Tree, bool Sum) {
  TRowImage& image = Image();
  int64_t total = 0;
  const size_t count = image.Count();
  for (size_t i = 0; i < count; ++i) {
    image.Read(i);
    Evaluator.Evaluate(Tree);
    TZQBValue* result = Tree->Value.get();
    if (result->GetNull()) continue;
    // A filter reads its Boolean result's raw datum.
    if (Sum)
      total += result->AsInteger();
    else if (result->GetBoolean())
      ++total;
  }
  return total;
}

// ---- SQLite ----------------------------------------------------------------------

class TSQLiteTable {
 public:
  TSQLiteTable() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) Fail("sqlite3_open failed");
    Exec("PRAGMA case_sensitive_like = ON");  // LIKE as ours: binary order
    Exec("CREATE TABLE t(a INTEGER, b INTEGER, c TEXT)");
    Exec("BEGIN");
    sqlite3_stmt* insert = Prepare("INSERT INTO t VALUES (?, ?, ?)");
    const TRows& rows = Rows();
    for (size_t i = 0; i < rows.A.size(); ++i) {
      sqlite3_bind_int(insert, 1, rows.A[i]);
      sqlite3_bind_int(insert, 2, rows.B[i]);
      sqlite3_bind_text16(insert, 3, rows.C[i].data(),
                          static_cast<int>(rows.C[i].size() * sizeof(char16_t)), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) Fail(sqlite3_errmsg(FDb));
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    Exec("COMMIT");
  }
  ~TSQLiteTable() { sqlite3_close(FDb); }
  TSQLiteTable(const TSQLiteTable&) = delete;
  TSQLiteTable& operator=(const TSQLiteTable&) = delete;

  sqlite3_stmt* Prepare(const std::string& Sql) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, Sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK)
      Fail(sqlite3_errmsg(FDb));
    return stmt;
  }
  // The one integer the query gives.
  int64_t QueryInteger(sqlite3_stmt* Stmt) {
    if (sqlite3_step(Stmt) != SQLITE_ROW) Fail(sqlite3_errmsg(FDb));
    const int64_t value = sqlite3_column_int64(Stmt, 0);
    sqlite3_reset(Stmt);
    return value;
  }

 private:
  void Exec(const char* Sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, Sql, nullptr, nullptr, &error) != SQLITE_OK) Fail(error);
  }
  sqlite3* FDb = nullptr;
};

TSQLiteTable& SQLite() {
  static TSQLiteTable table;
  return table;
}

std::string SQLiteText(const char* Expr, bool Sum) {
  return Sum ? std::string("SELECT sum(") + Expr + ") FROM t"
             : std::string("SELECT count(*) FROM t WHERE ") + Expr;
}

// ---- The check that the three agree ---------------------------------------------

int64_t Expected(bool Sum) {
  static const int64_t filter = DirectFilter(Rows());
  static const int64_t sum = DirectCase(Rows());
  return Sum ? sum : filter;
}

void Check(const char* Who, int64_t Got, bool Sum) {
  if (Got != Expected(Sum))
    Fail(std::string(Who) + " gives " + std::to_string(Got) + ", direct C++ " +
         std::to_string(Expected(Sum)));
}

void CheckAllAgree(const char* Text, bool Sum) {
  static bool checked[2] = {false, false};
  if (checked[Sum ? 1 : 0]) return;
  TBenchEvaluator evaluator(&Image().Row());
  TZQBTokenPtr tree = ParseBenchExpr(Text);
  Check("the evaluator", EvalRows(evaluator, tree.get(), Sum), Sum);
  sqlite3_stmt* stmt = SQLite().Prepare(SQLiteText(Text, Sum));
  Check("SQLite", SQLite().QueryInteger(stmt), Sum);
  sqlite3_finalize(stmt);
  checked[Sum ? 1 : 0] = true;
}

// ---- Benchmarks ------------------------------------------------------------------

void RunEval(benchmark::State& State, const char* Text, bool Sum) {
  CheckAllAgree(Text, Sum);
  TBenchEvaluator evaluator(&Image().Row());
  TZQBTokenPtr tree = ParseBenchExpr(Text);
  for (auto _ : State) {
    const int64_t total = EvalRows(evaluator, tree.get(), Sum);
    Check("the evaluator", total, Sum);
    benchmark::DoNotOptimize(total);
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}

void RunDirect(benchmark::State& State, bool Sum) {
  CheckAllAgree(Sum ? kCase : kFilter, Sum);
  const TRows& rows = Rows();
  for (auto _ : State) {
    benchmark::DoNotOptimize(rows.A.data());
    const int64_t total = Sum ? DirectCase(rows) : DirectFilter(rows);
    Check("direct C++", total, Sum);
    benchmark::DoNotOptimize(total);
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_EvalFilter_DirectImage(benchmark::State& State) {
  CheckAllAgree(kFilter, false);
  TRowImage& image = Image();
  for (auto _ : State) {
    const int64_t total = DirectImageFilter(image);
    Check("direct C++ over the row image", total, false);
    benchmark::DoNotOptimize(total);
  }
  State.SetItemsProcessed(State.iterations() * kRows);
}

void RunSQLite(benchmark::State& State, const char* Text, bool Sum) {
  CheckAllAgree(Text, Sum);
  sqlite3_stmt* stmt = SQLite().Prepare(SQLiteText(Text, Sum));
  for (auto _ : State) {
    const int64_t total = SQLite().QueryInteger(stmt);
    Check("SQLite", total, Sum);
    benchmark::DoNotOptimize(total);
  }
  sqlite3_finalize(stmt);
  State.SetItemsProcessed(State.iterations() * kRows);
}

void BM_EvalFilter_Ours(benchmark::State& State) { RunEval(State, kFilter, false); }
void BM_EvalFilter_Direct(benchmark::State& State) { RunDirect(State, false); }
void BM_EvalFilter_SQLite(benchmark::State& State) { RunSQLite(State, kFilter, false); }
void BM_EvalCase_Ours(benchmark::State& State) { RunEval(State, kCase, true); }
void BM_EvalCase_Direct(benchmark::State& State) { RunDirect(State, true); }
void BM_EvalCase_SQLite(benchmark::State& State) { RunSQLite(State, kCase, true); }

BENCHMARK(BM_EvalFilter_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalFilter_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalFilter_DirectImage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalFilter_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalCase_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalCase_Direct)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvalCase_SQLite)->Unit(benchmark::kMillisecond);

}  // namespace

// The ratios printed after the table (see bench/zqbbenchpeers.h).
ZQB_BENCH_PEER("BM_EvalFilter_Ours", "BM_EvalFilter_SQLite");
ZQB_BENCH_PEER("BM_EvalCase_Ours", "BM_EvalCase_SQLite");
ZQB_BENCH_PEER("BM_EvalFilter_Ours", "BM_EvalFilter_Direct");
ZQB_BENCH_PEER("BM_EvalCase_Ours", "BM_EvalCase_Direct");
