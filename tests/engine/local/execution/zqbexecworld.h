// The execution tests' worlds, both with the tables
//
//   c  id INTEGER primary key, name VARCHAR(20), city VARCHAR(20)
//   d  id INTEGER primary key, a INTEGER
//
// created through the database manager's API and statements compiled against
// its catalogue by the real parser and validater:
//
//   TExecSessionWorld  a real local session, logged in, with the database
//                      "db" opened through it (tests/engine/local/session/
//                      zqbsessiondbworld.h): what a statement runs in.
//   TExecWorld         a real local database manager "DB" over a recording
//                      session double whose evaluator is a real local
//                      evaluator, whose cursors are the local cursors and
//                      whose result tables get the query manager's result
//                      table manager; it counts the progress brackets.
//
// Each world pushes a context bound to its database on the evaluator for its
// lifetime, as a statement manager does around its work.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/execution/zqbquerymgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/local/session/zqbsessiondbworld.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"
#include "tests/engine/local/zqblocalevalsession.h"

namespace zqbexectest {

using namespace zqblocaldbtest;
using zqblocktest::U8;

// The session double with a local evaluator, local cursors and query result
// table managers.
class TExecSession : public zqbtest::TLocalCursorSession<TSessionDouble> {
 public:
  using TLocalCursorSession::TLocalCursorSession;

  TZQBLocalDatabaseManager* Database = nullptr;
  int32_t ProgressStarts = 0;
  int32_t ProgressEnds = 0;

  std::unique_ptr<TZQBTableManager> CreateQueryResultTableManager(TZQBBaseTable* Table) override {
    return std::make_unique<TZQBQueryResultTableManager>(Database, Table);
  }
  TZQBLocalDatabaseManager* OpenDatabase(const std::u16string& DatabaseName,
                                         TZQBLockType LockType) override {
    if (Database == nullptr || !EqualsIgnoreCase(DatabaseName, Database->DatabaseName()))
      throw EZQBException(401, u"The database " + DatabaseName + u" does not exist");
    Database->Open(LockType);
    return Database;
  }
  void StartProgress() override { ++ProgressStarts; }
  void EndProgress() override { ++ProgressEnds; }
};

// A prepared statement's text: one statement with parameters, queries,
// qualifiers and INTO.
class TTestStatement : public TZQBCatalogStatement {
 public:
  using TZQBCatalogStatement::TZQBCatalogStatement;
  TZQBTokenPtr Parse() override {
    RestoreCatalog();
    TZQBExprParser* parser = ParserToUse();
    parser->Initialize(this);
    return parser->ParseStatement(TZQBParseOptions{
        poAllowParameters, poAllowQueries, poAllowDatabaseQualifier, poAllowSchemaQualifier,
        poAllowTableQualifier, poAllowInto});
  }
};

// A statement compiled against DB's catalogue.
class TCompiledStatement {
 public:
  TCompiledStatement(TZQBLocalDatabaseManager& Db, const std::u16string& Text)
      : FStatement(nullptr) {
    FStatement.SetCatalog(Db.Catalog());
    FStatement.SetExpression(Text);
    FStatement.Compile();
  }
  ~TCompiledStatement() {
    try {
      FStatement.Unlock();
    } catch (...) {
    }
  }
  TZQBExprToken* Tokens() const { return FStatement.Tokens(); }

 private:
  TTestStatement FStatement;
};

// Inserts one row into a table of Db: Values[i] (as text, "" for NULL) into
// column i + 1.
inline void InsertValues(TZQBLocalDatabaseManager& Db, const std::u16string& Table,
                         const std::vector<std::u16string>& Values) {
  TZQBTableManager* manager = OpenTable(Db, Table);
  std::unique_ptr<TZQBRowsetRow> row = manager->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(manager->GetRowsetManager(), true);
  values.SetRow(row.get());
  values.Clear();
  for (size_t i = 0; i < Values.size(); ++i)
    if (!Values[i].empty()) values.Items(int32_t(i) + 1)->SetAsString(Values[i]);
  int32_t number = 0, version = 0, counter = 0;
  const bool inserted = manager->Insert(&values, number, version, counter, false);
  manager->Close(false, true, true);
  ASSERT_TRUE(inserted);
}

// One test's world: the folder, the files, the configuration, the database
// entry, the session and the open database with the tables c and d.
class TExecWorld : public ::testing::Test {
 protected:
  TDatabaseWorld Files;
  zqbcatalogtest::TSessionConfig Configured;
  TZQBDatabaseContainer Entry{&Configured.Config, nullptr};
  TExecSession Session{Configured.Config, Files.Files, Files.Folder.Path()};
  std::unique_ptr<TZQBLocalDatabaseManager> Database;
  TZQBEvaluatorContext BaseContext;

  TExecWorld() {
    Entry.SetName(u"DB");
    Entry.SetPath(Files.DatabasePath());
    std::filesystem::create_directories(Native(Files.Folder.Path()) + "Temp");
    Session.Settings.SetTempTablesPath(Files.Folder.Path() + u"Temp");
    Database = std::make_unique<TZQBLocalDatabaseManager>(&Entry, &Files.Files, &Session, true);
    Session.Database = Database.get();
    Database->Open(ltShared);
    BaseContext.SetDatabaseManager(Database.get());
    Session.PushContext(BaseContext);
    CreateTable(u"c", {{u"id", ZQB_DT_INTEGER, 0}, {u"name", ZQB_DT_CHAR, 20},
                       {u"city", ZQB_DT_CHAR, 20}});
    CreateTable(u"d", {{u"id", ZQB_DT_INTEGER, 0}, {u"a", ZQB_DT_INTEGER, 0}});
  }
  ~TExecWorld() override {
    while (!Session.SavedContexts.empty()) Session.PopContext();
    try {
      Database->Close(true);
    } catch (...) {
    }
    Database.reset();
  }
  void TearDown() override {
    if (HasFailure())
      for (int32_t code : Session.LoggedExceptions) std::cerr << "logged " << code << "\n";
  }

  TZQBLocalDatabaseManager& Db() { return *Database; }

  struct TColumnSpec {
    const char16_t* Name;
    int32_t DataType;
    int32_t Length;
  };
  // A table whose first column is its primary key.
  TZQBBaseTable* CreateTable(const std::u16string& Name, std::vector<TColumnSpec> Columns) {
    TZQBBaseTable* table = Db().BeginCreateTable(Name);
    try {
      table->CreateSystemColumns();
      for (const TColumnSpec& c : Columns)
        zqbcatalogtest::TSchemaCatalog::AddColumn(table, c.Name, c.DataType, c.Length);
      zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"PK", ZQBIndexPrimaryKey,
                                               {{Columns.front().Name, false}});
      table->CheckForPrimaryKeyConstraint();
      Db().EndCreateTable(table);
    } catch (...) {
      Db().CancelCreateTable(table);
      throw;
    }
    return table;
  }

  // Inserts one row: Values[i] (as text, "" for NULL) into column i + 1.
  void Insert(const std::u16string& Table, const std::vector<std::u16string>& Values) {
    InsertValues(Db(), Table, Values);
  }
  void InsertCustomers() {
    Insert(u"c", {u"1", u"Anna", u"Paris"});
    Insert(u"c", {u"2", u"Bert", u"Lyon"});
    Insert(u"c", {u"3", u"Cleo", u"Paris"});
  }
};

// A real logged-in session with "db" open and the tables c and d.
class TExecSessionWorld : public zqbsessiondbtest::TSessionDbWorld {
 protected:
  void SetUp() override {
    zqbsessiondbtest::TSessionDbWorld::SetUp();
    CreateTable("CREATE TABLE \"c\" (\"id\" INTEGER, \"name\" VARCHAR(20), "
                "\"city\" VARCHAR(20), CONSTRAINT \"PK\" PRIMARY KEY (\"id\"))");
    CreateTable("CREATE TABLE \"d\" (\"id\" INTEGER, \"a\" INTEGER, PRIMARY KEY (\"id\"))");
    TZQBEvaluatorContext* current = Evaluator().Context();
    TZQBEvaluatorContext context;
    if (current != nullptr) context = *current;
    context.SetDatabaseManager(&Db());
    FPrevious = Evaluator().PushContext(&context);
    FPushed = true;
  }
  void TearDown() override {
    if (FPushed) Evaluator().PopContext(FPrevious);
    FPushed = false;
    zqbsessiondbtest::TSessionDbWorld::TearDown();
  }
  TZQBLocalExprEvaluator& Evaluator() { return *Session().Evaluator(); }
  void Insert(const std::u16string& Table, const std::vector<std::u16string>& Values) {
    InsertValues(Db(), Table, Values);
  }
  void InsertCustomers() {
    Insert(u"c", {u"1", u"Anna", u"Paris"});
    Insert(u"c", {u"2", u"Bert", u"Lyon"});
    Insert(u"c", {u"3", u"Cleo", u"Paris"});
  }

 private:
  TZQBEvaluatorContext* FPrevious = nullptr;
  bool FPushed = false;
};

// The rows of a cursor from its first, each as its cursor columns' values
// joined by ",", NULL as "NULL".
inline std::vector<std::string> Rows(TZQBCursor* Cursor) {
  std::vector<std::string> rows;
  std::unique_ptr<TZQBCursorRow> row(Cursor->CreateRow(true));
  TZQBCursorColumns* columns = Cursor->CursorColumns();
  Cursor->First();
  for (int32_t guard = 0; !Cursor->IsEOF() && guard < 100000; ++guard) {
    Cursor->GetCurrentRow(row.get(), false);
    std::string text;
    for (int32_t i = 0; i < columns->Count(); ++i) {
      TZQBValue* value = row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
      if (i > 0) text += ",";
      text += value->Null() ? "NULL" : U8(value->AsString());
    }
    rows.push_back(text);
    Cursor->Next();
  }
  return rows;
}

// The visible column names of a cursor joined by ",".
inline std::string ColumnNames(TZQBCursor* Cursor) {
  std::string names;
  TZQBCursorColumns* columns = Cursor->CursorColumns();
  for (int32_t i = 0; i < columns->Count(); ++i) {
    if (i > 0) names += ",";
    names += U8(columns->GetCursorColumn(i)->Name());
  }
  return names;
}

}  // namespace zqbexectest
