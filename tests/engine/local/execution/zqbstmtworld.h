// The world of the statement and DML manager tests: a logged-in session
// with "db" open (zqbsessiondbworld.h), statements prepared and run through
// local statement managers, and the rows of a table read back in physical
// order.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/execution/zqbstmtmgrs.h"
#include "engine/values/zqbparams.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbstmttest {

using zqbsessiondbtest::U16;
using zqbsessiondbtest::U8;

// Starts Child, a process with an engine and a session "Writer" of its own
// on Folder: it prepares Text and answers 'R'; told 'w', it runs it and
// answers 'd' when it changed exactly one row (exit 2: told something
// else; 3: another count).
inline bool StartOneRowWriter(zqbtest::TForkedChild& Child, const std::string& Folder,
                              const std::u16string& Text) {
  return Child.Start([&Child, Folder, Text]() -> int {
    Child.CloseInheritedFiles();
    std::unique_ptr<TZQBEngineManager> engine = zqbsessiontest::OpenEngine(Folder);
    auto world = std::make_unique<zqbsessiondbtest::TSessionDb>(*engine, u"Writer");
    TZQBLocalStatementManager statement(world->Database);
    statement.Prepare(Text);
    Child.Report('R');
    if (Child.Listen() != 'w') return 2;
    delete statement.Execute();
    if (statement.AffectedRowCount() != 1) return 3;
    Child.Report('d');
    return 0;
  });
}

class TStatementWorld : public zqbsessiondbtest::TSessionDbWorld {
 protected:
  // A statement prepared in "db".
  std::unique_ptr<TZQBLocalStatementManager> Prepare(const std::string& Text) {
    auto statement = std::make_unique<TZQBLocalStatementManager>(&Db());
    statement->Prepare(U16(Text));
    return statement;
  }
  // Sets the parameters in order (integers).
  static void SetParams(TZQBLocalStatementManager& Statement, const std::vector<int32_t>& Values) {
    TZQBParamValues* params = Statement.ParamValues();
    for (size_t i = 0; i < Values.size(); ++i) params->Params(int32_t(i))->SetAsInteger(Values[i]);
  }
  // Executes, frees a result cursor and answers the affected rows.
  static int32_t Run(TZQBLocalStatementManager& Statement) {
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    return Statement.AffectedRowCount();
  }
  int32_t Run(const std::string& Text) {
    auto statement = Prepare(Text);
    return Run(*statement);
  }
  // The values of a column of a cursor, from its current position on.
  static std::vector<std::string> CursorColumn(TZQBCursor& Cursor, const std::u16string& Column) {
    std::vector<std::string> values;
    zqbsessiondbtest::TCursorRow row(&Cursor);
    for (Cursor.First(); !Cursor.IsEOF(); Cursor.Next()) {
      Cursor.GetCurrentRow(row.get(), false);
      TZQBValue* value = row[Column];
      values.push_back(value->GetNull() ? "NULL" : U8(value->AsString()));
    }
    return values;
  }
  // The values of a column of a table in the order of its first index
  // (the primary key), physical order without one.
  std::vector<std::string> Column(const std::u16string& Table, const std::u16string& Name) {
    TZQBCursor* cursor = Db().OpenTable(u"", Table, true, false);
    std::vector<std::string> values;
    try {
      values = CursorColumn(*cursor, Name);
    } catch (...) {
      CloseCursor(cursor);
      throw;
    }
    CloseCursor(cursor);
    return values;
  }
  // The rows of a query's result cursor.
  std::vector<std::string> Query(const std::string& Text, const std::u16string& Name) {
    auto statement = Prepare(Text);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    return result ? CursorColumn(*result, Name) : std::vector<std::string>{};
  }
  // The city table of the examples: ids 1..4, two of them in Paris.
  void CreateCities() {
    CreateTable(
        "CREATE TABLE \"c\" (\"id\" INTEGER, \"city\" VARCHAR(20), \"n\" INTEGER, PRIMARY KEY "
        "(\"id\"))");
    Run("INSERT INTO \"c\" VALUES (1, 'Paris', 0), (2, 'Rome', 0), (3, 'Paris', 0), (4, 'Oslo', 0)");
  }
};

// Runs a test's body; a part of the execution road that is not built yet
// skips the test instead of failing it.
inline void SkipWhenNotBuilt(const std::function<void()>& Body) {
  try {
    Body();
  } catch (const std::logic_error& E) {
    if (std::string(E.what()).rfind("not built", 0) != 0) throw;
    GTEST_SKIP() << E.what();
  }
}

// The code of the engine error Body raises (its message in Message), 0 when
// none. Any other exception passes on, so a part not built yet skips.
inline int32_t ErrorCodeOf(const std::function<void()>& Body, std::u16string* Message = nullptr) {
  try {
    Body();
  } catch (const EZQBException& E) {
    if (Message != nullptr) *Message = E.ErrorMsg();
    return E.ErrorCode();
  }
  return 0;
}

// The plan's lines (split at CR LF).
inline std::vector<std::string> PlanLines(const std::u16string& Plan) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = Plan.find(u"\r\n", start);
    lines.push_back(U8(Plan.substr(start, end == std::u16string::npos ? end : end - start)));
    if (end == std::u16string::npos) break;
    start = end + 2;
  }
  return lines;
}

}  // namespace zqbstmttest
