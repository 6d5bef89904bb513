// Parse + validate speed of the front end beside SQLite's sqlite3_prepare_v2:
// 1,000 generated SELECT (joins, set operations, derived tables, sub-queries,
// GROUP BY, HAVING, ORDER BY), INSERT, UPDATE and DELETE texts against 20
// tables of six columns (four INTEGER, two VARCHAR(20)), every one valid for
// both. Ours compiles each text through a compiled expression whose hooks
// bind the 20 tables (parse, validate, then Unlock); SQLite prepares against
// the same tables created in memory, which includes its name resolution.
// Both report statements per second (items). Run a release build:
// build/<dir>/bench/sql_bench --benchmark_filter=Validate.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "bench/sql_peer.h"
#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "platform/zqbpltext.h"

namespace {

// Generates one fixed set of SQL texts and times two front ends compiling it. TValidateCorpus
// writes the texts, Corpus() keeps them for both benchmarks, and TBenchExpr answers table and
// column lookups by arithmetic on the names, with no catalog behind it. The three shape constants
// feed the generator, those lookups and SQLite's CREATE TABLE texts alike, so both sides see the
// same schema. Each benchmark first compiles every text once untimed and skips itself if one
// fails.
constexpr int kTables = 20;
constexpr int kColumns = 6;
constexpr int kIntegerColumns = 4;  // c0..c3; c4 and c5 are VARCHAR(20)
constexpr int kStatements = 1000;

class TValidateCorpus {
 public:
  // The fixed seed makes each run of one build measure the same texts. Another standard library
  // may map the same seed to other numbers, as uniform_int_distribution is not specified bit for
  // bit.
  TValidateCorpus() : FRandom(20261216) {}

  std::vector<std::string> Build() {
    std::vector<std::string> corpus;
    // The kinds take turns rather than being drawn: 1000 = 71 * 14 + 6, so kinds 0 to 5 occur 72
    // times and kinds 6 to 13 occur 71 times.
    for (int i = 0; i < kStatements; ++i) corpus.push_back(Statement(i % 14));
    return corpus;
  }

 private:
  // Yields 0 to N - 1 with both ends possible; N must be at least 1.
  int Pick(int N) { return std::uniform_int_distribution<int>(0, N - 1)(FRandom); }
  std::string Table() { return "t" + std::to_string(Pick(kTables)); }
  std::string IntColumn(const std::string& Alias) {
    return Alias + ".c" + std::to_string(Pick(kIntegerColumns));
  }
  // Skips past the INTEGER columns: 4 + Pick(2) gives c4 or c5.
  std::string TextColumn(const std::string& Alias) {
    return Alias + ".c" + std::to_string(kIntegerColumns + Pick(kColumns - kIntegerColumns));
  }
  std::string Number() { return std::to_string(Pick(1000)); }
  std::string Value(const std::string& Alias) {
    switch (Pick(3)) {
      case 0:
        return Number();
      case 1:
        return IntColumn(Alias) + " + " + Number();
      default:
        return IntColumn(Alias) + " * 2";
    }
  }
  std::string Predicate(const std::string& Alias) {
    switch (Pick(8)) {
      case 0:
        return IntColumn(Alias) + " = " + Value(Alias);
      case 1:
        return IntColumn(Alias) + " <> " + Number();
      case 2:
        return IntColumn(Alias) + " BETWEEN " + Number() + " AND " + Number();
      case 3:
        return IntColumn(Alias) + " IN (" + Number() + ", " + Number() + ", " + Number() + ")";
      case 4:
        return TextColumn(Alias) + " LIKE 'a%'";
      case 5:
        return TextColumn(Alias) + " = 'v" + Number() + "'";
      case 6:
        return IntColumn(Alias) + " IS NOT NULL";
      default:
        return "NOT (" + IntColumn(Alias) + " >= " + Number() + ")";
    }
  }
  // Joins one to three predicates with no parentheses around the mix of AND and OR, so the parser
  // has to apply operator precedence itself.
  std::string Condition(const std::string& Alias) {
    std::string c = Predicate(Alias);
    for (int n = Pick(3); n > 0; --n) c += (Pick(2) == 0 ? " AND " : " OR ") + Predicate(Alias);
    return c;
  }
  // A Count of 0 means a random one to five columns; otherwise exactly Count are written. The
  // first has no alias and the rest count down, so Count 3 can give "a.c1, a.c0 AS x2, a.c3 AS
  // x1", with no alias repeated. Only INTEGER columns are used, so lists of equal length also
  // agree in type.
  std::string SelectList(const std::string& Alias, int Count = 0) {
    std::string s = IntColumn(Alias);
    for (int n = Count > 0 ? Count - 1 : Pick(5); n > 0; --n) {
      s += ", ";
      s += IntColumn(Alias);
      s += " AS x" + std::to_string(n);
    }
    return s;
  }
  // Ordered is false for the arms of a set operation, since SQLite rejects an ORDER BY that stands
  // before a UNION, EXCEPT or INTERSECT.
  std::string Simple(bool Ordered, int Columns = 0) {
    std::string q =
        "SELECT " + SelectList("a", Columns) + " FROM " + Table() + " a WHERE " + Condition("a");
    if (Ordered) q += " ORDER BY " + IntColumn("a") + (Pick(2) == 0 ? " DESC" : "");
    return q;
  }
  std::string Statement(int Kind) {
    switch (Kind) {
      case 0:
        return Simple(true);
      case 1:
        return "SELECT DISTINCT " + SelectList("a") + ", " + TextColumn("b") + " FROM " + Table() +
               " a INNER JOIN " + Table() + " b ON a.c0 = b.c1 WHERE " + Condition("b");
      case 2:
        return "SELECT " + SelectList("a") + " FROM " + Table() + " a LEFT OUTER JOIN " + Table() +
               " b ON a.c1 = b.c1 AND b.c2 > " + Number() + " LEFT JOIN " + Table() +
               " c ON b.c3 = c.c3 WHERE " + Condition("c") + " ORDER BY " + IntColumn("a");
      case 3:
        return "SELECT " + IntColumn("a") + ", " + IntColumn("b") + " AS y FROM " + Table() +
               " a RIGHT JOIN " + Table() + " b ON a.c2 = b.c2 JOIN " + Table() +
               " c ON c.c0 = b.c0, " + Table() + " d WHERE a.c1 = d.c1";
      case 4: {
        // Drawn once and shared by the three arms, because a set operation needs the same number
        // of columns in each.
        const int columns = 1 + Pick(4);
        return Simple(false, columns) + " UNION ALL " + Simple(false, columns) + " UNION " +
               Simple(false, columns);
      }
      case 5: {
        const int columns = 1 + Pick(4);
        return Simple(false, columns) + (Pick(2) == 0 ? " EXCEPT " : " INTERSECT ") +
               Simple(false, columns);
      }
      case 6:
        return "SELECT d.c0, d.c1 FROM (SELECT c0, c1 FROM " + Table() + " WHERE c2 > " + Number() +
               ") d WHERE d.c0 < " + Number();
      case 7:
        return "SELECT " + SelectList("a") + " FROM " + Table() +
               " a WHERE a.c0 IN (SELECT c0 FROM " + Table() + " WHERE c1 = " + Number() +
               ") AND " + Condition("a");
      case 8:
        return "SELECT a.c0, a.c1 FROM " + Table() + " a WHERE " + Condition("a") +
               " GROUP BY a.c0, a.c1 HAVING a.c0 > " + Number() + " ORDER BY a.c1";
      case 9:
        return "SELECT " + IntColumn("a") + ", (SELECT c1 FROM " + Table() + " WHERE c2 = " +
               Number() + ") AS s FROM " + Table() + " a WHERE " + Condition("a");
      case 10:
        return "INSERT INTO " + Table() + " (c0, c4, c2) VALUES (" + Number() + ", 'v" + Number() +
               "', " + Number() + " * 2)";
      case 11:
        return "INSERT INTO " + Table() + " (c0, c1) SELECT a.c2, a.c3 FROM " + Table() +
               " a WHERE " + Condition("a");
      case 12: {
        // With no alias, the table name itself qualifies the columns, as in "t7.c2", so the table
        // is drawn once and reused; a second draw could name a table that is not the target.
        const std::string t = Table();
        return "UPDATE " + t + " SET c0 = " + Value(t) + ", c4 = 'v" + Number() + "' WHERE " +
               Condition(t);
      }
      default: {
        const std::string t = Table();
        return "DELETE FROM " + t + " WHERE " + Condition(t);
      }
    }
  }

  std::mt19937 FRandom;
};

// Built on the first call and kept for the whole process, so both benchmarks time the very same
// strings.
const std::vector<std::string>& Corpus() {
  static const std::vector<std::string> corpus = TValidateCorpus().Build();
  return corpus;
}

// The number of "tN" and "cN", or -1.
int NameNumber(const std::u16string& Name, char16_t Letter, int Count) {
  if (Name.size() < 2 || (Name[0] != Letter && Name[0] != Letter - 32)) return -1;
  int n = 0;
  // Checking the range at each digit rejects large numbers and also keeps n from overflowing,
  // however long the name is. With Count 20, "t19" goes 1, 19 and is accepted, while "t20" reaches
  // 20 and gives -1. The first letter may be upper case, 32 below the lower case one in ASCII.
  for (size_t i = 1; i < Name.size(); ++i) {
    if (Name[i] < u'0' || Name[i] > u'9') return -1;
    n = n * 10 + (Name[i] - u'0');
    if (n >= Count) return -1;
  }
  return n;
}

// A compiled statement bound to the 20 tables t0..t19.
class TBenchExpr : public TZQBCompiledExpr {
 public:
  // The parser and validater are borrowed and must outlive this object.
  TBenchExpr(TZQBExprParser& Parser, TZQBExprValidater& Validater)
      : FParser(Parser), FValidater(Validater) {}
  // Clear is called here because virtual calls still reach this class's overrides at this point;
  // in the base destructor they no longer would.
  ~TBenchExpr() override { Clear(); }

  TZQBTokenPtr Parse() override {
    FParser.Initialize(this);
    return FParser.ParseStatement(kOptions);
  }
  void ValidateTokens() override {
    FValidater.Initialize(this);
    FValidater.SetRequiredDataType(0);
    FValidater.SetRequiredSubType(0);
    try {
      FValidater.Validate();
    } catch (...) {
      FValidater.Initialize(this);
      FValidater.Unlock();
      throw;
    }
  }
  void Unlock() override {
    FValidater.Initialize(this);
    FValidater.Unlock();
  }
  // The numbered tables share one set of columns, so a plain table's name does not matter here;
  // only a derived table needs its own select list searched.
  bool TableHasColumn(TZQBExprToken* Table, TZQBExprToken* Column) override {
    if (Table->TokenOperator == toDERIVED) return DerivedColumn(Table, Column->Name) != nullptr;
    return NameNumber(Column->Name, u'c', kColumns) >= 0;
  }
  // Checks table names and gives column references their source and type; tokens of other kinds
  // pass untouched. A name that cannot be resolved ends in Fail, which throws.
  void ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool) override {
    if (Kind == ttTABLEREF) {
      if (Token->TokenOperator != toDERIVED && NameNumber(Token->Name, u't', kTables) < 0)
        Fail(Token, u"The table does not exist");
      return;
    }
    if (Kind != ttCOLUMNREF) return;
    TZQBExprToken* item = Token->SourceToken;
    // A column without a source is bound to the first FROM item of its query, without searching
    // the others. That suits the generated SELECTs, which use bare column names only where FROM
    // holds a single table.
    if (item == nullptr) {
      const TZQBExprToken* query = Token->FindQueryToken();
      const TZQBExprToken* from = query != nullptr ? query->Argument(ZQB_QUERY_FROM_ARG) : nullptr;
      item = from != nullptr && from->NumArguments() > 0 ? from->Argument(0) : nullptr;
    }
    if (item == nullptr) Fail(Token, u"The column does not exist");
    Token->SourceToken = item;
    if (item->TokenOperator == toDERIVED) {
      const TZQBExprToken* column = DerivedColumn(item, Token->Name);
      if (column == nullptr) Fail(Token, u"The column does not exist");
      // The reference takes whatever type the select item has at this moment, so the derived
      // query's list must have been typed before the columns that refer to it.
      Token->AssignType(column);
      return;
    }
    const int c = NameNumber(Token->Name, u'c', kColumns);
    if (c < 0) Fail(Token, u"The column does not exist");
    Token->Position = c;
    // Mirrors the tables created for SQLite: c0 to c3 are INTEGER, c4 and c5 are text of length
    // 20. That length is written out both here and in NumberedTables, so change them together.
    if (c < kIntegerColumns) {
      Token->SetDataType(ZQB_DT_INTEGER);
    } else {
      Token->SetDataType(ZQB_DT_CHAR);
      Token->SetLength(20);
    }
  }

 private:
  static constexpr TZQBParseOptions kOptions{poAllowQueries, poAllowTableQualifier,
                                             poAllowSchemaQualifier, poAllowDatabaseQualifier,
                                             poAllowParameters};

  // Finds the select item that a derived table exposes under Name: for "(SELECT c0, c1 ...) d",
  // the name c1 leads to the second item. The comparison is exact, so unlike NameNumber it
  // respects case, and the first of several equal names wins. Returns nullptr when there is no
  // query, no list or no match.
  static const TZQBExprToken* DerivedColumn(const TZQBExprToken* Item, const std::u16string& Name) {
    const TZQBExprToken* query = Item->NumArguments() > 0 ? Item->Argument(0) : nullptr;
    const TZQBExprToken* list = query != nullptr ? query->Argument(2) : nullptr;
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
      if (list->Argument(i) != nullptr && list->Argument(i)->CorrelationName == Name)
        return list->Argument(i);
    return nullptr;
  }
  [[noreturn]] void Fail(TZQBExprToken* Token, const char16_t* Message) {
    ExpressionError(Message, Token->Line, Token->Col);
    // Keeps the [[noreturn]] promise even if ExpressionError returns; callers use their pointers
    // right after a Fail without another check.
    throw EZQBException(ZQB_EXPRESSION_ERROR, Message);
  }

  TZQBExprParser& FParser;
  TZQBExprValidater& FValidater;
};

// One timed iteration. The same expression object is reused for all texts, so its construction is
// not measured, and each text is unlocked before the next replaces it. DoNotOptimize keeps the
// compiled result from being discarded as unused.
void CompileAll(TBenchExpr& Expr, const std::vector<std::u16string>& Texts) {
  for (const std::u16string& text : Texts) {
    Expr.SetExpression(text);
    Expr.Compile();
    benchmark::DoNotOptimize(Expr.Tokens());
    Expr.Unlock();
  }
}

void BM_ZorbricParseValidate(benchmark::State& State) {
  std::vector<std::u16string> texts;
  // The conversion to UTF-16 happens before the timed loop, so it does not count against the front
  // end.
  for (const std::string& s : Corpus()) texts.push_back(zqbpl::Utf8ToUtf16(s));
  TZQBExprParser parser;
  TZQBExprValidater validater;
  TBenchExpr expr(parser, validater);
  // Declared outside the try so that the handler can print the text that failed; texts and
  // Corpus() share the same indexes.
  size_t i = 0;
  try {
    for (; i < texts.size(); ++i) {  // every statement must validate
      expr.SetExpression(texts[i]);
      expr.Compile();
      expr.Unlock();
    }
  } catch (const EZQBException& e) {
    std::fprintf(stderr, "%s\n  %s\n", Corpus()[i].c_str(), zqbpl::Utf16ToUtf8(e.Message()).c_str());
    State.SkipWithError("a statement did not validate");
    return;
  }
  // No handler surrounds this loop; the untimed pass above has already shown that each text
  // compiles.
  for (auto _ : State) CompileAll(expr, texts);
  State.SetItemsProcessed(State.iterations() * kStatements);
}
BENCHMARK(BM_ZorbricParseValidate)->Unit(benchmark::kMillisecond);

void BM_SQLitePrepareValidate(benchmark::State& State) {
  // The result can be ignored, as PrepareEach has already marked the run as skipped when it
  // returns false.
  zqbsqlbench::PrepareEach(State, zqbsqlbench::NumberedTables(kTables, kColumns, kIntegerColumns),
                           Corpus());
}
BENCHMARK(BM_SQLitePrepareValidate)->Unit(benchmark::kMillisecond);

// BENCHMARK registers a function under its own name, so these strings must follow any renaming of
// the two functions.
ZQB_BENCH_PEER("BM_ZorbricParseValidate", "BM_SQLitePrepareValidate");

}  // namespace
