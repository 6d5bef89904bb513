// Parse speed of the statement grammar beside SQLite's sqlite3_prepare_v2:
// - the same 1,000 generated statements: SELECTs (joins of every kind, set
//   operations, derived tables, sub-queries, GROUP BY, HAVING, ORDER BY) and
//   INSERT, UPDATE and DELETE;
// - one CREATE TABLE of 50 columns with column and table constraints, the
//   same text for both;
// - a CREATE PROCEDURE of about 200 lines of the procedural language, beside
//   SQLite preparing the statements a host program would prepare for the
//   same work (see TProcedureBuilder).
// Each reports statements per second (items) and MB of SQL text per second
// (bytes). SQLite prepares against tables it has created in memory, so its
// figure includes name resolution, which the parser leaves to the
// validater. Run a release build: build/<dir>/bench/sql_bench.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench/sql_corpus.h"
#include "bench/sql_peer.h"
#include "bench/zqbbenchpeers.h"
#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "platform/zqbpltext.h"

namespace {

using zqbsqlbench::Corpus;
using zqbsqlbench::CorpusBytes;
using zqbsqlbench::kColumns;
using zqbsqlbench::kStatements;
using zqbsqlbench::kTables;

const TZQBParseOptions kQueryOptions{poAllowQueries, poAllowTableQualifier, poAllowSchemaQualifier,
                                     poAllowDatabaseQualifier};

void ParseAll(TZQBExprParser& Parser, TZQBCompiledExpr& Expr,
              const std::vector<std::u16string>& Texts) {
  for (const std::u16string& text : Texts) {
    Expr.SetExpression(text);
    Parser.Initialize(&Expr);
    // The statement routine of the leading keyword, as the statement entry
    // calls it: SELECT, INSERT, UPDATE or DELETE.
    const TZQBExprParser::TZQBParseRoutine routine =
        Parser.StatementRoutine(Parser.FindStatementKeyword());
    TZQBTokenPtr tree = (Parser.*routine)(kQueryOptions);
    if (Parser.Token() != ZQB_TOKEN_END) Parser.ExpectedError(u"end of statement");
    benchmark::DoNotOptimize(tree.get());
  }
}

void BM_ZorbricParseQuery(benchmark::State& State) {
  std::vector<std::u16string> texts;
  for (const std::string& s : Corpus()) texts.push_back(zqbpl::Utf8ToUtf16(s));
  TZQBExprParser parser;
  TZQBCompiledExpr expr;
  try {
    ParseAll(parser, expr, texts);  // every statement must parse
  } catch (const EZQBException& e) {
    State.SkipWithError(zqbpl::Utf16ToUtf8(e.Message()).c_str());
    return;
  }
  for (auto _ : State) ParseAll(parser, expr, texts);
  State.SetItemsProcessed(State.iterations() * kStatements);
  State.SetBytesProcessed(State.iterations() * CorpusBytes());
}
BENCHMARK(BM_ZorbricParseQuery)->Unit(benchmark::kMillisecond);

void BM_SQLitePrepare(benchmark::State& State) {
  if (zqbsqlbench::PrepareEach(State, zqbsqlbench::NumberedTables(kTables, kColumns, kColumns),
                               Corpus()))
    State.SetBytesProcessed(State.iterations() * CorpusBytes());
}
BENCHMARK(BM_SQLitePrepare)->Unit(benchmark::kMillisecond);

// ---- DDL: one CREATE TABLE of 50 columns -------------------------------------------------

// The text is the same for both parsers: every clause below is common to the
// two dialects (types SQLite takes as type names, literal defaults, CHECK,
// UNIQUE, REFERENCES and the table constraints).
std::string CreateTableText() {
  // Columns of varied types with their column constraints; %s is the name.
  static const char* const kShapes[] = {
      "%s INTEGER NOT NULL CHECK (%s >= 0)",
      "%s BIGINT DEFAULT 0 NOT NULL",
      "%s SMALLINT DEFAULT 1 CHECK (%s BETWEEN 0 AND 100)",
      "%s VARCHAR(40) NOT NULL UNIQUE",
      "%s CHAR(2) DEFAULT 'NA' NOT NULL CHECK (%s IN ('NA', 'EU', 'AS', 'AF'))",
      "%s DECIMAL(12, 2) DEFAULT 0.00 NOT NULL CHECK (%s >= 0.00)",
      "%s DOUBLE PRECISION DEFAULT 1.5E0",
      "%s BOOLEAN DEFAULT FALSE NOT NULL",
      "%s TIMESTAMP NOT NULL",
      "%s INTEGER REFERENCES customers (id) ON UPDATE CASCADE ON DELETE SET NULL",
      "%s VARCHAR(200) CONSTRAINT ck_%s CHECK (%s LIKE '%%@%%' OR %s IS NULL)",
      "%s NUMERIC(5) DEFAULT -1 CHECK (%s <> 0)",
      "%s DATE",
      "%s CLOB",
      "%s VARBYTE(16)",
      "%s TIME DEFAULT NULL",
      "%s FLOAT NOT NULL CHECK (%s * 2 < 1000000)",
  };
  static const char* const kNames[] = {
      "id",         "revision",   "priority",   "code",        "region",     "total",
      "weight",     "is_gift",    "ordered_at", "customer_id", "email",      "batch_no",
      "due_date",   "remarks",    "checksum",   "cutoff_time", "ratio",      "line_count",
      "tax_total",  "level_no",   "ref_code",   "country",     "discount",   "volume",
      "is_paid",    "created_at", "agent_id",   "contact",     "shelf_no",   "ship_date",
      "notes",      "digest",     "slot_time",  "score",       "item_count", "fee",
      "grade",      "sku",        "zone",       "net_total",   "height",     "is_open",
      "updated_at", "owner_id",   "alt_email",  "route_no",    "paid_date",  "comment_text",
      "token",      "start_time",
  };
  constexpr int kShapeCount = sizeof(kShapes) / sizeof(kShapes[0]);
  static_assert(sizeof(kNames) / sizeof(kNames[0]) == 50);
  std::string text = "CREATE TABLE orders_archive (\n";
  int index = 0;
  for (const char* name : kNames) {
    // The shape of column i is i mod the shape count, so every shape occurs.
    std::string column;
    for (const char* p = kShapes[index % kShapeCount]; *p != '\0'; ++p) {
      if (p[0] == '%' && p[1] == 's') {
        column += name;
        ++p;
      } else if (p[0] == '%' && p[1] == '%') {
        column += '%';
        ++p;
      } else {
        column += *p;
      }
    }
    text += "  " + column + ",\n";
    ++index;
  }
  text +=
      "  CONSTRAINT pk_orders_archive PRIMARY KEY (id, revision),\n"
      "  CONSTRAINT uq_orders_archive_ref UNIQUE (ref_code, region),\n"
      "  UNIQUE (sku, zone, shelf_no),\n"
      "  CONSTRAINT fk_orders_archive_agent FOREIGN KEY (agent_id) REFERENCES agents (id)"
      " ON DELETE CASCADE,\n"
      "  FOREIGN KEY (owner_id, route_no) REFERENCES routes (owner_id, route_no)"
      " ON UPDATE RESTRICT ON DELETE NO ACTION,\n"
      "  CONSTRAINT ck_orders_archive_dates CHECK (ship_date IS NULL OR ship_date >= due_date),\n"
      "  CHECK (discount <= total AND tax_total >= 0),\n"
      "  CHECK (line_count * item_count <= 100000)\n"
      ")";
  return text;
}

// ---- A stored procedure of about 200 lines ------------------------------------------------

// SQLite has no stored procedures. Its peer of the procedure is what SQLite
// would prepare to do the same work from a host program: each SQL text the
// body prepares or executes (against tables of the same columns), each
// procedural statement that carries expressions as one SELECT of those
// expressions (variables and parameters become named parameters, :v_x), and
// BEGIN / COMMIT / ROLLBACK for the transaction statements. Statements
// without expressions (CLOSE, FETCH ... INTO, LEAVE, ITERATE, cursor and
// statement declarations) have no peer: SQLite does that work when it steps
// a statement, not when it prepares one.
class TProcedureBuilder {
 public:
  const std::string& Text() const { return FText; }
  const std::vector<std::string>& Peer() const { return FPeer; }
  // The SQL texts the body prepares or executes.
  const std::vector<std::string>& Statements() const { return FStatements; }
  int Lines() const { return FLines; }

  void Line(const std::string& Text) {
    FText.append(static_cast<size_t>(FIndent) * 2, ' ');
    FText += Text;
    FText += '\n';
    ++FLines;
  }
  void Open() { ++FIndent; }
  void Close() { --FIndent; }

  // A statement and the expressions of its peer SELECT (none: no peer).
  void Statement(const std::string& Text, std::initializer_list<std::string> Expressions = {}) {
    Line(Text);
    std::string select;
    for (const std::string& e : Expressions) select += (select.empty() ? "" : ", ") + PeerText(e);
    if (!select.empty()) FPeer.push_back("SELECT " + select);
  }
  void Declare(const std::string& Names, const std::string& Type, const std::string& Default = "") {
    if (Default.empty())
      Statement("DECLARE " + Names + " " + Type + ";");
    else
      Statement("DECLARE " + Names + " " + Type + " DEFAULT " + Default + ";", {Default});
  }
  void Set(std::initializer_list<std::pair<std::string, std::string>> Assignments) {
    std::string text;
    std::string select;
    for (const auto& [target, value] : Assignments) {
      text += (text.empty() ? "SET " : ", ") + target + " = " + value;
      select += (select.empty() ? "" : ", ") + PeerText(value);
    }
    Line(text + ";");
    FPeer.push_back("SELECT " + select);
  }
  // Head 'Sql' [USING ...]: the text is a string literal of the statement.
  void SqlText(const std::string& Head, const std::string& Sql,
               std::initializer_list<std::string> Using = {}) {
    std::string text = Head + " '" + Quoted(Sql) + "'";
    std::string usingList;
    for (const std::string& u : Using) usingList += (usingList.empty() ? " USING " : ", ") + u;
    Line(text + usingList + ";");
    FPeer.push_back(Sql);
    FStatements.push_back(Sql);
    if (Using.size() > 0) {
      std::string select;
      for (const std::string& u : Using) select += (select.empty() ? "" : ", ") + PeerText(u);
      FPeer.push_back("SELECT " + select);
    }
  }
  void Prepare(const std::string& Name, const std::string& Sql) {
    SqlText("PREPARE " + Name + " FROM", Sql);
  }
  void ExecuteImmediate(const std::string& Sql, std::initializer_list<std::string> Using) {
    SqlText("EXECUTE IMMEDIATE", Sql, Using);
  }
  void Transaction(const std::string& Text, const std::string& PeerStatement) {
    Line(Text);
    FPeer.push_back(PeerStatement);
  }
  void If(const std::string& Condition) { Block("IF " + Condition + " THEN", Condition); }
  void ElseIf(const std::string& Condition) {
    Close();
    Block("ELSEIF " + Condition + " THEN", Condition);
  }
  // Closes the branch above and opens the next one (WHEN of CASE).
  void Next(const std::string& Text, const std::string& Expression) {
    Close();
    Block(Text, Expression);
  }
  void Else() {
    Close();
    Line("ELSE");
    Open();
  }
  void End(const std::string& Text) {
    Close();
    Line(Text);
  }
  void Block(const std::string& Text, const std::string& Expression = "") {
    Line(Text);
    if (!Expression.empty()) FPeer.push_back("SELECT " + PeerText(Expression));
    Open();
  }

 private:
  static std::string Quoted(const std::string& Sql) {
    std::string q;
    for (char c : Sql) {
      q += c;
      if (c == '\'') q += '\'';
    }
    return q;
  }
  // An expression of the procedure in SQLite's terms: variables (v_, p_)
  // become named parameters, EOF(c) and ROWSAFFECTED(s) the parameters
  // :c_eof and :s_rows, ERRORCODE() and ERRORMSG() the parameters
  // :error_code and :error_message.
  static std::string PeerText(const std::string& Expression) {
    std::string out;
    size_t i = 0;
    const size_t n = Expression.size();
    auto isName = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    while (i < n) {
      const char c = Expression[i];
      if (c == '\'') {
        const size_t end = Expression.find('\'', i + 1);
        out.append(Expression, i, end + 1 - i);
        i = end + 1;
      } else if (std::isalpha(static_cast<unsigned char>(c))) {
        size_t j = i;
        while (j < n && isName(Expression[j])) ++j;
        const std::string word = Expression.substr(i, j - i);
        if (word.rfind("v_", 0) == 0 || word.rfind("p_", 0) == 0) {
          out += ":" + word;
        } else if (word == "EOF" || word == "ROWSAFFECTED") {
          const size_t close = Expression.find(')', j);
          out += ":" + Expression.substr(j + 1, close - j - 1) + (word == "EOF" ? "_eof" : "_rows");
          j = close + 1;
        } else if (word == "ERRORCODE" || word == "ERRORMSG") {
          out += word == "ERRORCODE" ? ":error_code" : ":error_message";
          j = Expression.find(')', j) + 1;
        } else {
          out += word;
        }
        i = j;
      } else {
        out += c;
        ++i;
      }
    }
    return out;
  }

  std::string FText;
  std::vector<std::string> FPeer;
  std::vector<std::string> FStatements;
  int FIndent = 0;
  int FLines = 0;
};

TProcedureBuilder BuildProcedure() {
  TProcedureBuilder b;
  b.Line("CREATE PROCEDURE fulfil_orders(IN p_region CHAR(2), IN p_batch_size INTEGER,");
  b.Line("    IN p_cutoff TIMESTAMP, OUT p_processed INTEGER, OUT p_failed INTEGER)");
  b.Block("BEGIN");
  b.Declare("v_order_id", "INTEGER", "0");
  b.Declare("v_customer_id", "INTEGER", "0");
  b.Declare("v_total", "DECIMAL(12, 2)", "0");
  b.Declare("v_discount", "DECIMAL(5, 2)", "0");
  b.Declare("v_tax_rate", "DECIMAL(5, 4)", "0.0825");
  b.Declare("v_line_count", "INTEGER", "0");
  b.Declare("v_qty", "INTEGER", "0");
  b.Declare("v_stock", "INTEGER", "0");
  b.Declare("v_product_id", "INTEGER", "0");
  b.Declare("v_price", "DECIMAL(12, 2)", "0");
  b.Declare("v_status", "SMALLINT", "0");
  b.Declare("v_credit", "DECIMAL(12, 2)", "0");
  b.Declare("v_note", "VARCHAR(200)", "''");
  b.Declare("v_attempt", "INTEGER", "0");
  b.Declare("v_done", "BOOLEAN", "FALSE");
  b.Declare("v_batch", "INTEGER", "0");
  b.Declare("v_stale", "INTEGER", "0");
  b.Declare("v_started", "TIMESTAMP");
  b.Declare("v_codes", "INTEGER ARRAY[4]");
  b.Declare("s_orders, s_lines, s_customer, s_stock, s_update, s_stale", "STATEMENT");
  b.Statement("DECLARE c_orders CURSOR FOR s_orders;");
  b.Statement("DECLARE c_lines INSENSITIVE CURSOR FOR s_lines;");
  b.Statement("DECLARE c_customer CURSOR FOR s_customer;");
  b.Statement("DECLARE c_stock SENSITIVE CURSOR FOR s_stock;");
  b.Statement("DECLARE c_stale CURSOR FOR s_stale;");
  b.Line("-- The arguments");
  b.If("p_region IS NULL OR LENGTH(p_region) <> 2");
  b.Statement("RAISE ERROR CODE 12000 MESSAGE 'Invalid region ' || COALESCE(p_region, 'NULL');",
              {"12000", "'Invalid region ' || COALESCE(p_region, 'NULL')"});
  b.End("END IF;");
  b.If("p_batch_size IS NULL OR p_batch_size <= 0");
  b.Set({{"p_batch_size", "500"}});
  b.ElseIf("p_batch_size > 10000");
  b.Set({{"p_batch_size", "10000"}});
  b.End("END IF;");
  b.If("p_cutoff IS NULL");
  b.Set({{"p_cutoff", "CURRENT_TIMESTAMP"}});
  b.End("END IF;");
  b.Line("-- Start values and the regional tax rate");
  b.Set({{"v_started", "CURRENT_TIMESTAMP"}});
  b.Set({{"p_processed", "0"}, {"p_failed", "0"}});
  b.Statement("SET STATUS MESSAGE TO 'Fulfilling orders of region ' || p_region;",
              {"'Fulfilling orders of region ' || p_region"});
  b.Statement("CASE p_region", {"p_region"});
  b.Block("WHEN 'EU' THEN", "p_region = 'EU'");
  b.Set({{"v_tax_rate", "0.2000"}});
  b.Next("WHEN 'NA' THEN", "p_region = 'NA'");
  b.Set({{"v_tax_rate", "0.0825"}});
  b.Next("WHEN 'AS' THEN", "p_region = 'AS'");
  b.Set({{"v_tax_rate", "0.1000"}});
  b.Else();
  b.Set({{"v_tax_rate", "0.1500"}});
  b.End("END CASE;");
  b.Line("-- The statements the cursors read");
  b.Prepare("s_orders",
            "SELECT o.id, o.customer_id, o.total, o.status FROM orders o WHERE o.region = ? AND "
            "o.status = 1 AND o.ordered_at < ? ORDER BY o.ordered_at, o.id");
  b.Prepare("s_lines",
            "SELECT l.product_id, l.qty, l.price FROM order_lines l WHERE l.order_id = ? ORDER BY "
            "l.line_no");
  b.Prepare("s_customer",
            "SELECT c.credit_limit, c.discount FROM customers c WHERE c.id = ? AND c.active = 1");
  b.Prepare("s_stock", "SELECT s.on_hand FROM stock s WHERE s.product_id = ? AND s.region = ?");
  b.Prepare("s_update",
            "UPDATE stock SET on_hand = on_hand - ?, updated_at = CURRENT_TIMESTAMP WHERE "
            "product_id = ? AND region = ?");
  b.Statement("OPEN c_orders USING p_region, p_cutoff;", {"p_region", "p_cutoff"});
  b.Statement(
      "FETCH FIRST FROM c_orders (id, customer_id, total, status) INTO v_order_id, "
      "v_customer_id, v_total, v_status;");
  b.Block("order_loop: WHILE NOT EOF(c_orders) AND v_batch < p_batch_size DO",
          "NOT EOF(c_orders) AND v_batch < p_batch_size");
  b.Set({{"v_batch", "v_batch + 1"}});
  b.Set({{"v_line_count", "0"}, {"v_note", "''"}});
  b.If("v_total IS NULL OR v_total < 0");
  b.Statement(
      "LOG WARNING EVENT 'Order ' || CAST(v_order_id AS VARCHAR(20)) || ' has no valid total';",
      {"'Order ' || CAST(v_order_id AS VARCHAR(20)) || ' has no valid total'"});
  b.Set({{"p_failed", "p_failed + 1"}});
  b.Statement(
      "FETCH NEXT FROM c_orders (id, customer_id, total, status) INTO v_order_id, "
      "v_customer_id, v_total, v_status;");
  b.Statement("ITERATE order_loop;");
  b.End("END IF;");
  b.Line("-- Credit and discount of the customer");
  b.Statement("OPEN c_customer USING v_customer_id;", {"v_customer_id"});
  b.Statement("FETCH FIRST FROM c_customer INTO v_credit, v_discount;");
  b.Statement("CLOSE c_customer;");
  b.If("v_credit IS NULL");
  b.Set({{"v_credit", "0"}, {"v_discount", "0"}});
  b.End("END IF;");
  b.Line("CASE");
  b.Block("WHEN v_total > 10000 THEN", "v_total > 10000");
  b.Set({{"v_discount", "v_discount + 5"}});
  b.Next("WHEN v_total > 1000 THEN", "v_total > 1000");
  b.Set({{"v_discount", "v_discount + 2"}});
  b.Next("WHEN v_status = 4 THEN", "v_status = 4");
  b.Set({{"v_discount", "0"}});
  b.Else();
  b.Set({{"v_discount", "v_discount + 0.5"}});
  b.End("END CASE;");
  b.If("v_discount > 30");
  b.Set({{"v_discount", "30"}});
  b.End("END IF;");
  b.Set({{"v_total", "ROUND(v_total * (1 - v_discount / 100) * (1 + v_tax_rate), 2)"}});
  b.If("v_total > v_credit");
  b.Set({{"v_note", "'credit limit exceeded by ' || CAST(v_total - v_credit AS VARCHAR(20))"}});
  b.ExecuteImmediate("UPDATE orders SET status = 9, note = ? WHERE id = ?",
                     {"v_note", "v_order_id"});
  b.Set({{"p_failed", "p_failed + 1"}});
  b.Else();
  b.Transaction("START TRANSACTION ON TABLES 'orders', 'stock', 'backorders' TIMEOUT 5000;",
                "BEGIN");
  b.Block("BEGIN");
  b.Declare("v_short", "INTEGER", "0");
  b.Declare("v_reserved", "INTEGER", "0");
  b.Statement("OPEN c_lines USING v_order_id;", {"v_order_id"});
  b.Statement(
      "FETCH FIRST FROM c_lines (product_id, qty, price) INTO v_product_id, v_qty, v_price;");
  b.Block("line_loop: LOOP");
  b.If("EOF(c_lines)");
  b.Statement("LEAVE line_loop;");
  b.End("END IF;");
  b.Set({{"v_line_count", "v_line_count + 1"}});
  b.Statement("OPEN c_stock USING v_product_id, p_region;", {"v_product_id", "p_region"});
  b.Statement("FETCH FIRST FROM c_stock INTO v_stock;");
  b.If("EOF(c_stock) OR v_stock < v_qty");
  b.Set({{"v_short", "v_short + 1"}});
  b.ExecuteImmediate(
      "INSERT INTO backorders (order_id, product_id, qty, created_at) VALUES (?, ?, ?, "
      "CURRENT_TIMESTAMP)",
      {"v_order_id", "v_product_id", "v_qty - COALESCE(v_stock, 0)"});
  b.ElseIf("v_stock - v_qty < 10");
  b.Statement("EXECUTE s_update USING v_qty, v_product_id, p_region;",
              {"v_qty", "v_product_id", "p_region"});
  b.Set({{"v_reserved", "v_reserved + v_qty"}});
  b.Statement(
      "LOG INFORMATION EVENT 'Stock of product ' || CAST(v_product_id AS VARCHAR(20)) || ' is "
      "low';",
      {"'Stock of product ' || CAST(v_product_id AS VARCHAR(20)) || ' is low'"});
  b.Else();
  b.Statement("EXECUTE s_update USING v_qty, v_product_id, p_region;",
              {"v_qty", "v_product_id", "p_region"});
  b.Set({{"v_reserved", "v_reserved + v_qty"}});
  b.End("END IF;");
  b.Statement("CLOSE c_stock;");
  b.Statement(
      "FETCH NEXT FROM c_lines (product_id, qty, price) INTO v_product_id, v_qty, v_price;");
  b.End("END LOOP line_loop;");
  b.Statement("CLOSE c_lines;");
  b.If("v_short > 0");
  b.ExecuteImmediate("UPDATE orders SET status = 3, note = ? WHERE id = ?",
                     {"'backordered lines: ' || CAST(v_short AS VARCHAR(10))", "v_order_id"});
  b.ElseIf("v_line_count = 0");
  b.ExecuteImmediate("UPDATE orders SET status = 8, note = 'no lines' WHERE id = ?",
                     {"v_order_id"});
  b.Else();
  b.ExecuteImmediate(
      "UPDATE orders SET status = 2, total = ?, shipped_at = CURRENT_TIMESTAMP WHERE id = ?",
      {"v_total", "v_order_id"});
  b.End("END IF;");
  b.ExecuteImmediate(
      "INSERT INTO audit_log (order_id, event, amount, lines, logged_at) VALUES (?, 'fulfil', "
      "?, ?, CURRENT_TIMESTAMP)",
      {"v_order_id", "v_total", "v_reserved"});
  b.Close();
  b.Line("EXCEPTION");
  b.Open();
  b.Transaction("ROLLBACK;", "ROLLBACK");
  b.Set({{"p_failed", "p_failed + 1"}});
  b.Statement("LOG ERROR EVENT 'Order ' || CAST(v_order_id AS VARCHAR(20)) || ': ' || ERRORMSG();",
              {"'Order ' || CAST(v_order_id AS VARCHAR(20)) || ': ' || ERRORMSG()"});
  b.If("ERRORCODE() = 11013 OR ERRORCODE() = 11014");
  b.ExecuteImmediate("UPDATE orders SET status = 5, note = ? WHERE id = ?",
                     {"'locked: ' || ERRORMSG()", "v_order_id"});
  b.Else();
  b.ExecuteImmediate("UPDATE orders SET status = 6, note = ? WHERE id = ?",
                     {"SUBSTRING(ERRORMSG(), 1, 200)", "v_order_id"});
  b.End("END IF;");
  b.End("END;");
  b.Transaction("COMMIT;", "COMMIT");
  b.Set({{"p_processed", "p_processed + 1"}});
  b.End("END IF;");
  b.If("v_batch = 25 * (v_batch / 25)");
  b.Statement("SET PROGRESS TO (v_batch * 100) / p_batch_size;",
              {"(v_batch * 100) / p_batch_size"});
  b.End("END IF;");
  b.Statement(
      "FETCH NEXT FROM c_orders (id, customer_id, total, status) INTO v_order_id, "
      "v_customer_id, v_total, v_status;");
  b.End("END WHILE order_loop;");
  b.Statement("CLOSE c_orders;");
  b.Line("-- Orders left waiting longer than a week go back to the queue");
  b.Prepare("s_stale",
            "SELECT o.id, o.status FROM orders o WHERE o.region = ? AND o.status IN (3, 5) AND "
            "o.ordered_at < ? ORDER BY o.id");
  b.Statement("OPEN c_stale USING p_region, p_cutoff;", {"p_region", "p_cutoff"});
  b.Block("REPEAT");
  b.Statement("FETCH NEXT FROM c_stale (id, status) INTO v_order_id, v_status;");
  b.If("NOT EOF(c_stale)");
  b.Set({{"v_stale", "v_stale + 1"}, {"v_attempt", "0"}});
  b.Block("retry_loop: WHILE v_attempt < 3 DO", "v_attempt < 3");
  b.Set({{"v_attempt", "v_attempt + 1"}});
  b.Block("BEGIN");
  b.ExecuteImmediate("UPDATE orders SET status = 1, note = ? WHERE id = ? AND status = ?",
                     {"'requeued after ' || CAST(v_attempt AS VARCHAR(5)) || ' attempts'",
                      "v_order_id", "v_status"});
  b.Statement("LEAVE retry_loop;");
  b.Close();
  b.Line("EXCEPTION");
  b.Open();
  b.If("v_attempt >= 3");
  b.Statement("RAISE;");
  b.End("END IF;");
  b.End("END;");
  b.End("END WHILE retry_loop;");
  b.End("END IF;");
  b.Close();
  b.Block("UNTIL EOF(c_stale) OR v_stale >= p_batch_size",
          "EOF(c_stale) OR v_stale >= p_batch_size");
  b.End("END REPEAT;");
  b.Statement("CLOSE c_stale;");
  b.Line("-- Summary");
  b.If("p_failed > 0 AND p_failed * 10 > p_processed");
  b.Statement(
      "RAISE ERROR CODE 12001 MESSAGE 'Too many failed orders in region ' || p_region || ': ' || "
      "CAST(p_failed AS VARCHAR(10));",
      {"12001",
       "'Too many failed orders in region ' || p_region || ': ' || CAST(p_failed AS "
       "VARCHAR(10))"});
  b.End("END IF;");
  b.ExecuteImmediate(
      "INSERT INTO audit_log (order_id, event, amount, lines, logged_at) VALUES (0, ?, ?, ?, "
      "CURRENT_TIMESTAMP)",
      {"'batch ' || p_region", "p_processed", "p_failed"});
  b.Line("-- Audit rows of shipped orders older than a year go");
  b.Set({{"v_attempt", "0"}, {"v_done", "FALSE"}});
  b.Block("purge_loop: LOOP");
  b.ExecuteImmediate(
      "DELETE FROM audit_log WHERE logged_at < ? AND event <> 'batch' AND order_id IN (SELECT "
      "o.id FROM orders o WHERE o.status = 2 AND o.region = ?)",
      {"p_cutoff - 365", "p_region"});
  b.Set({{"v_attempt", "v_attempt + 1"}});
  b.If("v_attempt >= 10 OR ROWSAFFECTED(s_update) = 0");
  b.Statement("LEAVE purge_loop;");
  b.End("END IF;");
  b.End("END LOOP purge_loop;");
  b.Statement("CALL notify_batch(p_region, p_processed, p_failed, v_stale);",
              {"p_region", "p_processed", "p_failed", "v_stale"});
  b.Statement("SET PROGRESS TO 100;", {"100"});
  b.Statement("UNPREPARE s_orders;");
  b.Statement("UNPREPARE s_lines;");
  b.Statement("UNPREPARE s_customer;");
  b.Statement("UNPREPARE s_stock;");
  b.Statement("UNPREPARE s_update;");
  b.Statement("UNPREPARE s_stale;");
  b.Close();
  b.Line("EXCEPTION");
  b.Open();
  b.Transaction("ROLLBACK;", "ROLLBACK");
  b.Statement("LOG ERROR EVENT 'fulfil_orders failed: ' || ERRORMSG();",
              {"'fulfil_orders failed: ' || ERRORMSG()"});
  b.Statement("RAISE;");
  b.Close();
  b.Line("END");
  return b;
}

const TProcedureBuilder& Procedure() {
  static const TProcedureBuilder procedure = BuildProcedure();
  return procedure;
}

// The options of statements a session runs: the query options plus
// dynamic parameters, which the SQL texts of the procedure use.
const TZQBParseOptions kStatementOptions{poAllowQueries, poAllowTableQualifier,
                                         poAllowSchemaQualifier, poAllowDatabaseQualifier,
                                         poAllowParameters};

TZQBTokenPtr ParseOne(TZQBExprParser& Parser, TZQBCompiledExpr& Expr, const std::u16string& Text) {
  Expr.SetExpression(Text);
  Parser.Initialize(&Expr);
  return Parser.ParseStatement(kStatementOptions);
}

// Parses each text once; a text that does not parse stops the program, so
// that no figure is reported for a corpus one side cannot read.
void CheckParses(const std::vector<std::u16string>& Texts) {
  TZQBExprParser parser;
  TZQBCompiledExpr expr;
  for (const std::u16string& text : Texts) {
    try {
      ParseOne(parser, expr, text);
    } catch (const EZQBException& e) {
      std::fprintf(stderr, "%s\n  line %d, column %d: %s\n", zqbpl::Utf16ToUtf8(text).c_str(),
                   static_cast<int>(e.ErrorLine()), static_cast<int>(e.ErrorColumn()),
                   zqbpl::Utf16ToUtf8(e.Message()).c_str());
      std::abort();
    }
  }
}

// An in-memory SQLite database with the tables the procedure's statements
// use; every statement of Texts must prepare.
sqlite3* OpenPeerDatabase(const std::vector<std::string>& Texts, bool WithTables) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite3_open failed\n");
    std::abort();
  }
  if (WithTables) {
    static const char* const kTables[] = {
        "CREATE TABLE orders (id INTEGER PRIMARY KEY, customer_id INTEGER, region CHAR(2), "
        "status SMALLINT, total DECIMAL(12, 2), note VARCHAR(200), ordered_at TIMESTAMP, "
        "shipped_at TIMESTAMP)",
        "CREATE TABLE order_lines (order_id INTEGER, line_no INTEGER, product_id INTEGER, "
        "qty INTEGER, price DECIMAL(12, 2), PRIMARY KEY (order_id, line_no))",
        "CREATE TABLE customers (id INTEGER PRIMARY KEY, credit_limit DECIMAL(12, 2), "
        "discount DECIMAL(5, 2), active SMALLINT)",
        "CREATE TABLE stock (product_id INTEGER, region CHAR(2), on_hand INTEGER, "
        "updated_at TIMESTAMP, PRIMARY KEY (product_id, region))",
        "CREATE TABLE backorders (order_id INTEGER, product_id INTEGER, qty INTEGER, "
        "created_at TIMESTAMP)",
        "CREATE TABLE audit_log (order_id INTEGER, event VARCHAR(40), amount DECIMAL(12, 2), "
        "lines INTEGER, logged_at TIMESTAMP)",
    };
    for (const char* ddl : kTables) sqlite3_exec(db, ddl, nullptr, nullptr, nullptr);
  }
  for (const std::string& s : Texts) {
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, s.c_str(), static_cast<int>(s.size()), &stmt, nullptr) !=
        SQLITE_OK) {
      std::fprintf(stderr, "%s\n  %s\n", s.c_str(), sqlite3_errmsg(db));
      std::abort();
    }
    sqlite3_finalize(stmt);
  }
  return db;
}

int64_t TextBytes(const std::vector<std::string>& Texts) {
  int64_t n = 0;
  for (const std::string& s : Texts) n += static_cast<int64_t>(s.size());
  return n;
}

std::vector<std::u16string> ToUtf16(const std::vector<std::string>& Texts) {
  std::vector<std::u16string> texts;
  for (const std::string& s : Texts) texts.push_back(zqbpl::Utf8ToUtf16(s));
  return texts;
}

// Our side: parse every text per iteration; items are statements (the
// CREATE TABLE, or the CREATE PROCEDURE and the texts it runs).
void RunZorbric(benchmark::State& State, const std::vector<std::string>& Texts) {
  const std::vector<std::u16string> texts = ToUtf16(Texts);
  CheckParses(texts);
  TZQBExprParser parser;
  TZQBCompiledExpr expr;
  for (auto _ : State)
    for (const std::u16string& text : texts) {
      TZQBTokenPtr tree = ParseOne(parser, expr, text);
      benchmark::DoNotOptimize(tree.get());
    }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(texts.size()));
  State.SetBytesProcessed(State.iterations() * TextBytes(Texts));
}

// SQLite's side: prepare (never step) every text per iteration.
void RunSQLite(benchmark::State& State, const std::vector<std::string>& Texts, bool WithTables) {
  sqlite3* db = OpenPeerDatabase(Texts, WithTables);
  for (auto _ : State)
    for (const std::string& s : Texts) {
      sqlite3_stmt* stmt = nullptr;
      sqlite3_prepare_v2(db, s.c_str(), static_cast<int>(s.size()), &stmt, nullptr);
      sqlite3_finalize(stmt);
    }
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Texts.size()));
  State.SetBytesProcessed(State.iterations() * TextBytes(Texts));
  sqlite3_close(db);
}

// The CREATE TABLE: SQLite prepares it in a fresh in-memory database where
// the table does not exist, so the prepare builds the whole table schema
// and its code without finding the name taken.
void BM_ZorbricParseCreateTable(benchmark::State& State) { RunZorbric(State, {CreateTableText()}); }
BENCHMARK(BM_ZorbricParseCreateTable)->Unit(benchmark::kMicrosecond);

void BM_SQLitePrepareCreateTable(benchmark::State& State) {
  RunSQLite(State, {CreateTableText()}, false);
}
BENCHMARK(BM_SQLitePrepareCreateTable)->Unit(benchmark::kMicrosecond);

// The procedure alone (its SQL texts are string literals to our parser).
void BM_ZorbricParseProcedure(benchmark::State& State) {
  RunZorbric(State, {Procedure().Text()});
  State.counters["lines"] = Procedure().Lines();
}
BENCHMARK(BM_ZorbricParseProcedure)->Unit(benchmark::kMicrosecond);

// The procedure and the SQL texts its body prepares and executes, which the
// engine parses when the body runs: the same SQL SQLite's peer prepares.
void BM_ZorbricParseProcedureAndStatements(benchmark::State& State) {
  std::vector<std::string> texts{Procedure().Text()};
  texts.insert(texts.end(), Procedure().Statements().begin(), Procedure().Statements().end());
  RunZorbric(State, texts);
}
BENCHMARK(BM_ZorbricParseProcedureAndStatements)->Unit(benchmark::kMicrosecond);

// The peer of the procedure (see TProcedureBuilder): one iteration is one
// procedure's worth of prepares.
void BM_SQLitePrepareProcedurePeer(benchmark::State& State) {
  RunSQLite(State, Procedure().Peer(), true);
}
BENCHMARK(BM_SQLitePrepareProcedurePeer)->Unit(benchmark::kMicrosecond);

}  // namespace

// The ratios printed after the table (see bench/zqbbenchpeers.h).
ZQB_BENCH_PEER("BM_ZorbricParseQuery", "BM_SQLitePrepare");
ZQB_BENCH_PEER("BM_ZorbricParseCreateTable", "BM_SQLitePrepareCreateTable");
ZQB_BENCH_PEER("BM_ZorbricParseProcedureAndStatements", "BM_SQLitePrepareProcedurePeer");
