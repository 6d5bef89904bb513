// Building back: the speed of writing parsed statements back as SQL text,
// over the corpus of the parse benchmark (bench/sql_corpus.h):
// - BuildBack: the 1,000 trees, parsed once, built to text by the session's
//   one builder (BuildStatement, then ClearExpr);
// - ParseAndBuildBack: parse and build of every text, beside SQLite's
//   sqlite3_prepare_v2 of the same texts (BM_SQLitePrepare, bench/sql_parse.cpp).
// Each reports statements per second (items) and MB of SQL text per second
// (bytes). Run a release build: build/<dir>/bench/sql_bench.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/sql_corpus.h"
#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "platform/zqbpltext.h"

namespace {

using zqbsqlbench::Corpus;
using zqbsqlbench::CorpusBytes;
using zqbsqlbench::kStatements;

const TZQBParseOptions kStatementOptions{poAllowQueries, poAllowTableQualifier,
                                         poAllowSchemaQualifier, poAllowDatabaseQualifier};

std::vector<std::u16string> CorpusTexts() {
  std::vector<std::u16string> texts;
  for (const std::string& s : Corpus()) texts.push_back(zqbpl::Utf8ToUtf16(s));
  return texts;
}

TZQBTokenPtr ParseStatement(TZQBExprParser& Parser, TZQBCompiledExpr& Expr,
                            const std::u16string& Text) {
  Expr.SetExpression(Text);
  Parser.Initialize(&Expr);
  return Parser.ParseStatement(kStatementOptions);
}

// Appends the statement's text and empties the builder, as its callers do.
size_t BuildBack(TZQBExprBuilder& Builder, const TZQBExprToken* Tree) {
  Builder.BuildStatement(Tree);
  const size_t length = Builder.ExpressionLiteral().size();
  Builder.ClearExpr();
  return length;
}

void BM_ZorbricBuildBack(benchmark::State& State) {
  TZQBExprParser parser;
  TZQBCompiledExpr expr;
  std::vector<TZQBTokenPtr> trees;
  try {
    for (const std::u16string& text : CorpusTexts()) trees.push_back(ParseStatement(parser, expr, text));
  } catch (const EZQBException& e) {
    State.SkipWithError(zqbpl::Utf16ToUtf8(e.Message()).c_str());
    return;
  }
  TZQBExprBuilder builder;
  for (auto _ : State)
    for (const TZQBTokenPtr& tree : trees) benchmark::DoNotOptimize(BuildBack(builder, tree.get()));
  State.SetItemsProcessed(State.iterations() * kStatements);
  State.SetBytesProcessed(State.iterations() * CorpusBytes());
}
BENCHMARK(BM_ZorbricBuildBack)->Unit(benchmark::kMillisecond);

void BM_ZorbricParseAndBuildBack(benchmark::State& State) {
  const std::vector<std::u16string> texts = CorpusTexts();
  TZQBExprParser parser;
  TZQBCompiledExpr expr;
  TZQBExprBuilder builder;
  auto runAll = [&] {
    for (const std::u16string& text : texts) {
      TZQBTokenPtr tree = ParseStatement(parser, expr, text);
      benchmark::DoNotOptimize(BuildBack(builder, tree.get()));
    }
  };
  try {
    runAll();  // every statement must parse
  } catch (const EZQBException& e) {
    State.SkipWithError(zqbpl::Utf16ToUtf8(e.Message()).c_str());
    return;
  }
  for (auto _ : State) runAll();
  State.SetItemsProcessed(State.iterations() * kStatements);
  State.SetBytesProcessed(State.iterations() * CorpusBytes());
}
BENCHMARK(BM_ZorbricParseAndBuildBack)->Unit(benchmark::kMillisecond);

}  // namespace

// The ratio printed after the table (see bench/zqbbenchpeers.h).
ZQB_BENCH_PEER("BM_ZorbricParseAndBuildBack", "BM_SQLitePrepare");
