// A real local session on a scratch folder with a database opened through
// it, for the tests of everything that runs inside an open database (cursors,
// statements, execution): the engine on the folder, a session with the local
// database and store managers (no doubles), logged in as Administrator, the
// database "db" (folder "db" of the configuration) opened through the
// session, and tables created through the database manager's API from the
// text of a CREATE TABLE statement (columns, PRIMARY KEY and UNIQUE
// constraints with their indexes).
//
//   class MyTest : public zqbsessiondbtest::TSessionDbWorld {};
//   TEST_F(MyTest, X) {
//     CreateTable("CREATE TABLE \"t\" (ID INTEGER, Name VARCHAR(20), PRIMARY KEY (ID))");
//     TZQBCursor* cursor = Db().OpenTable(u"", u"t", false, false);
//     ...
//     CloseCursor(cursor);
//   }
//
// Reopen() closes the session and opens a new one on the same folder (a
// restart); a forked child makes its own with OpenWorld().
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogobj.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/session/zqblocalsessionfactory.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "tests/engine/catalog/zqbtableworld.h"
#include "tests/engine/local/session/zqbsessionworld.h"
#include "tests/platform/zqbtestfolder.h"

namespace zqbsessiondbtest {

using zqbsessiontest::kAdminPassword;
using zqbsessiontest::U16;
using zqbsessiontest::U8;

// One session of this process on Folder, logged in as Administrator, with
// "db" opened (created first when the configuration has no such database).
class TSessionDb {
 public:
  TSessionDb(TZQBEngineManager& Engine, const std::u16string& Name = u"S")
      : Session(std::make_unique<TZQBLocalSessionManager>(&Engine, false, true)) {
    // The local managers (the process default), never a double.
    Session->SetManagerFactory(nullptr);
    Session->Settings().SetAdministratorPassword(kAdminPassword);
    Session->Open(u"host:1", Name, u"test session");
    Session->Login(u"Administrator", kAdminPassword);
    if (Session->Config()->Databases()->FindByName(u"db", false) == nullptr) {
      TZQBDatabaseContainer* database = Session->BeginCreateDatabase(u"db");
      database->SetPath(u"db");
      Session->EndCreateDatabase(database);
    }
    Database = static_cast<TZQBLocalDatabaseManager*>(Session->OpenDatabase(u"db", ltShared));
  }
  ~TSessionDb() {
    try {
      if (Database != nullptr) {
        TZQBDatabaseManager* manager = Database;
        Session->CloseDatabase(manager);
      }
      Session->Close();
    } catch (...) {
    }
  }
  TSessionDb(const TSessionDb&) = delete;
  TSessionDb& operator=(const TSessionDb&) = delete;

  std::unique_ptr<TZQBLocalSessionManager> Session;
  TZQBLocalDatabaseManager* Database = nullptr;
};

// The table of a CREATE TABLE text, made through the database manager's
// BeginCreateTable / EndCreateTable (CancelCreateTable when anything fails).
// Columns take their types and lengths; PRIMARY KEY and UNIQUE constraints
// (inline or of the table) get their enforcing indexes.
inline TZQBBaseTable* CreateTable(TZQBLocalDatabaseManager& Db, const std::string& Text) {
  TZQBConfigObject holder;
  TZQBCatalogStatement statement(&holder);
  statement.SetCatalog(Db.Catalog());
  statement.SetExpression(U16(Text));
  TZQBTokenPtr tree = statement.Parse();
  TZQBBaseTable* table = Db.BeginCreateTable(tree->Argument(0)->Name);
  try {
    table->CreateSystemColumns();
    TZQBExprToken* items = tree->Argument(3);
    for (int32_t i = 0; i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i)->Argument(0);
      if (item->TokenType == ttCOLUMN) zqbtabletest::TTableWorld::AddColumn(table, item);
    }
    auto addKey = [&](TZQBExprToken* Token, TZQBExprToken* Column) {
      if (Token->TokenOperator != toPRIMARYKEY && Token->TokenOperator != toUNIQUE) return;
      auto* c = static_cast<TZQBConstraint*>(table->Constraints()->GetNewObject());
      c->SetName(Token->Name.empty() ? table->Constraints()->GetUniqueName(u"Constraint")
                                     : Token->Name);
      c->SetConstraintType(Token->TokenOperator == toPRIMARYKEY ? ZQBConstraintPrimaryKey
                                                                : ZQBConstraintUnique);
      TZQBExprToken* columns = Token->Argument(0);
      if (columns == nullptr)
        c->ConstraintColumns()->AddColumn(table->Columns()->FindColumn(Column->Name, true));
      for (int32_t k = 0; columns != nullptr && k < columns->NumArguments(); ++k)
        c->ConstraintColumns()->AddColumn(
            table->Columns()->FindColumn(columns->Argument(k)->Name, true));
      try {
        table->Constraints()->Add(c);
      } catch (...) {
        delete c;
        throw;
      }
      zqbtabletest::TTableWorld::AddEnforcingIndex(table, c);
    };
    for (int32_t i = 0; i < items->NumArguments(); ++i) {
      TZQBExprToken* item = items->Argument(i)->Argument(0);
      if (item->TokenType == ttCONSTRAINT) {
        addKey(item, nullptr);
      } else if (item->TokenType == ttCOLUMN && item->Argument(4) != nullptr) {
        TZQBExprToken* inlineConstraints = item->Argument(4);
        for (int32_t c = 0; c < inlineConstraints->NumArguments(); ++c)
          addKey(inlineConstraints->Argument(c), item);
      }
    }
    table->CheckForPrimaryKeyConstraint();
    Db.EndCreateTable(table);
  } catch (...) {
    Db.CancelCreateTable(table);
    throw;
  }
  return table;
}

// Frees a cursor the database manager's OpenTable handed out.
inline void CloseCursor(TZQBLocalDatabaseManager& Db, TZQBCursor*& Cursor) {
  if (Cursor == nullptr) return;
  Db.Cursors().RemoveObject(Cursor, false);
  delete Cursor;
  Cursor = nullptr;
}

// The rows of a query run through the database manager's statements, each
// "a|b|c" (NULL for a null); none when the statement gives no cursor.
inline std::vector<std::string> QueryRows(TZQBLocalDatabaseManager& Db,
                                          const std::u16string& Text) {
  std::vector<std::string> rows;
  TZQBStatementManager* statement = Db.PrepareStatement(Text);
  try {
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    if (result) {
      std::unique_ptr<TZQBCursorRow> row(result->CreateRow(true));
      TZQBCursorColumns* columns = result->CursorColumns();
      result->First();
      for (int32_t guard = 0; !result->EoF() && guard < 100000; ++guard) {
        result->GetCurrentRow(row.get(), false);
        std::string line;
        for (int32_t i = 0; i < columns->Count(); ++i) {
          TZQBValue* value =
              row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
          if (i > 0) line += "|";
          line += value->Null() ? "NULL" : U8(value->AsString());
        }
        rows.push_back(line);
        result->Next();
      }
    }
  } catch (...) {
    Db.FreeStatementManager(statement);
    throw;
  }
  Db.FreeStatementManager(statement);
  return rows;
}

// A row of a cursor, its values set and read by column name.
struct TCursorRow {
  explicit TCursorRow(TZQBCursor* Cursor) : Owner(Cursor), Row(Cursor->CreateRow(true)) {}
  TZQBValue* operator[](const std::u16string& Column) const {
    return Row->Values()->Items(Owner->Columns()->FindColumn(Column, true)->Position());
  }
  TZQBCursorRow* get() const { return Row.get(); }
  TZQBCursor* Owner;
  std::unique_ptr<TZQBCursorRow> Row;
};

// The fixture: the engine on a scratch folder and one logged-in session with
// "db" open.
class TSessionDbWorld : public TScratchFolderTest {
 protected:
  TSessionDbWorld() : TScratchFolderTest("zqbsessdb") {}

  void SetUp() override {
    TScratchFolderTest::SetUp();
    Engine = zqbsessiontest::OpenEngine(Path(""));
    World = std::make_unique<TSessionDb>(*Engine);
  }
  void TearDown() override {
    World.reset();
    Engine.reset();
    TScratchFolderTest::TearDown();
  }

  TZQBLocalSessionManager& Session() { return *World->Session; }
  TZQBLocalDatabaseManager& Db() { return *World->Database; }
  TZQBBaseTable* CreateTable(const std::string& Text) {
    return zqbsessiondbtest::CreateTable(Db(), Text);
  }
  void CloseCursor(TZQBCursor*& Cursor) { zqbsessiondbtest::CloseCursor(Db(), Cursor); }
  // Closes the session and opens a new one on the same configuration.
  void Reopen() {
    World.reset();
    World = std::make_unique<TSessionDb>(*Engine);
  }
  // A new engine and session on Folder (for a forked child).
  static std::unique_ptr<TSessionDb> OpenWorld(std::unique_ptr<TZQBEngineManager>& EngineOut,
                                               const std::string& Folder,
                                               const std::u16string& Name = u"S") {
    EngineOut = zqbsessiontest::OpenEngine(Folder);
    return std::make_unique<TSessionDb>(*EngineOut, Name);
  }

  std::unique_ptr<TZQBEngineManager> Engine;
  std::unique_ptr<TSessionDb> World;
};

}  // namespace zqbsessiondbtest
