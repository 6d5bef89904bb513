// An encrypted table's rows written by many statements, inside one
// transaction and each on its own, read back by key, by scan and after the
// database is opened again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/local/execution/zqbstmtworld.h"

namespace zqbencryptedrows_test {

namespace {

// Fills an encrypted table with 2000 generated rows, then boils its contents down to one string of
// four query results, compared before and after a reopen. The parameter cases share this one body
// and differ only in whether a transaction spans the inserts and in the deferred write limit.
struct TCase {
  const char* Name;
  bool OneTransaction;
  // The engine's bound on a transaction's deferred pages (0: its default).
  int64_t DeferredWriteLimit;
};

class EncryptedRows : public zqbstmttest::TStatementWorld, public ::testing::WithParamInterface<TCase> {
 protected:
  // Any result but a single row comes back as text such as "rows: 0", so the failed comparison
  // shows the count.
  std::string One(const std::string& Text) {
    const std::vector<std::string> rows = zqbsessiondbtest::QueryRows(Db(), zqbstmttest::U16(Text));
    return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
  }
  std::string Summary() {
    // BETWEEN includes both ends, and "v" equals "a" in each row, so 100 to 199 gives 100.
    return One("SELECT COUNT(*) FROM \"e\"") + " " + One("SELECT SUM(\"a\") FROM \"e\"") + " " +
           One("SELECT COUNT(*) FROM \"e\" WHERE \"v\" BETWEEN 100 AND 199") + " " +
           One("SELECT \"b\" FROM \"e\" WHERE \"a\" = 1500");
  }
};

TEST_P(EncryptedRows, EveryRowWrittenIsReadBack) {
  if (GetParam().DeferredWriteLimit > 0) Session().Settings().SetDeferredWriteLimit(GetParam().DeferredWriteLimit);
  CreateTable(
      "CREATE TABLE \"e\" (\"a\" INTEGER, \"b\" VARCHAR(40), \"v\" INTEGER, PRIMARY KEY (\"a\"), UNIQUE (\"v\")) "
      "ENCRYPTED");
  if (GetParam().OneTransaction) Db().StartTransaction({}, 1000);
  // Twenty statements of 100 rows each; first = 100 builds "(100, 'row number 100', 100), (101,
  // ...".
  for (int32_t first = 0; first < 2000; first += 100) {
    std::string values;
    for (int32_t k = first; k < first + 100; ++k)
      values += (k > first ? ", (" : "(") + std::to_string(k) + ", 'row number " + std::to_string(k) + "', " +
                std::to_string(k) + ")";
    Run("INSERT INTO \"e\" VALUES " + values);
  }
  // The commit must precede the reopen, which expects the same rows.
  if (GetParam().OneTransaction) Db().Commit(false, false);
  // 0 + 1 + ... + 1999.
  const std::string expected = "2000 1999000 100 row number 1500";
  EXPECT_EQ(Summary(), expected);
  Reopen();
  EXPECT_EQ(Summary(), expected);
}

INSTANTIATE_TEST_SUITE_P(Writes, EncryptedRows,
                         ::testing::Values(TCase{"OneTransaction", true, 0}, TCase{"Autocommit", false, 0},
                                           TCase{"OneTransactionSmallBound", true, 8192}),
                         [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace

}  // namespace zqbencryptedrows_test
