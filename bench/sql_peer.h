// SQLite's side of the SQL front end's benchmarks: an in-memory database with
// numbered tables, and a run that prepares (never steps) every text per
// iteration.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zqbsqlbench {

// "CREATE TABLE tN (c0, ...)" for Tables tables of Columns columns: the first
// IntegerColumns are INTEGER, the others VARCHAR(20).
inline std::vector<std::string> NumberedTables(int Tables, int Columns, int IntegerColumns) {
  std::vector<std::string> schema;
  for (int t = 0; t < Tables; ++t) {
    std::string ddl = "CREATE TABLE t" + std::to_string(t) + " (";
    for (int c = 0; c < Columns; ++c) {
      ddl += (c > 0 ? ", c" : "c") + std::to_string(c);
      ddl += c < IntegerColumns ? " INTEGER" : " VARCHAR(20)";
    }
    ddl += ")";
    schema.push_back(ddl);
  }
  return schema;
}

// Prepares every text of Texts per iteration in an in-memory database where
// Schema has run; items are texts. A text that does not prepare is printed
// and skips the run. Returns whether the run went ahead.
inline bool PrepareEach(benchmark::State& State, const std::vector<std::string>& Schema,
                        const std::vector<std::string>& Texts) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
    State.SkipWithError("sqlite3_open failed");
    return false;
  }
  for (const std::string& ddl : Schema) sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
  auto prepareAll = [&](bool Check) {
    for (const std::string& s : Texts) {
      sqlite3_stmt* stmt = nullptr;
      const int rc = sqlite3_prepare_v2(db, s.c_str(), static_cast<int>(s.size()), &stmt, nullptr);
      if (Check && rc != SQLITE_OK) {
        std::fprintf(stderr, "%s\n  %s\n", s.c_str(), sqlite3_errmsg(db));
        return false;
      }
      sqlite3_finalize(stmt);
    }
    return true;
  };
  if (!prepareAll(true)) {
    State.SkipWithError("a statement did not prepare");
    sqlite3_close(db);
    return false;
  }
  for (auto _ : State) prepareAll(false);
  State.SetItemsProcessed(State.iterations() * static_cast<int64_t>(Texts.size()));
  sqlite3_close(db);
  return true;
}

}  // namespace zqbsqlbench
