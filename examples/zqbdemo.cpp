// The example program: the engine at work on SQL. It opens an engine on a
// folder (the first argument; without one "build/zqbdemo-data" below the
// current directory, which run.sh makes the repository's), logs in, creates
// the database "shop" when the folder has none, builds its tables, indexes
// and a view from a script, inserts rows, runs queries and prints their rows
// and execution plans. The folder stays:
// a second run reopens the same database, finds its tables and rows, and
// adds the row of its own run.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"

namespace {

std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// The administrator's password of the demo's own configuration.
constexpr char16_t kAdministratorPassword[] = u"demo administrator";

// The definitions of the shop, one statement after another.
const char* const kScript[] = {
    "CREATE TABLE \"Customers\" (\"ID\" INTEGER NOT NULL, \"Name\" VARCHAR(30) NOT NULL,\n"
    "  \"City\" VARCHAR(20), PRIMARY KEY (\"ID\"))",
    "CREATE TABLE \"Orders\" (\"No\" INTEGER GENERATED ALWAYS AS IDENTITY,\n"
    "  \"Customer\" INTEGER NOT NULL, \"Item\" VARCHAR(20), \"Qty\" INTEGER DEFAULT 1,\n"
    "  \"Price\" DECIMAL(10,2), PRIMARY KEY (\"No\"), CHECK (\"Qty\" > 0),\n"
    "  FOREIGN KEY (\"Customer\") REFERENCES \"Customers\" (\"ID\"))",
    "CREATE TABLE \"Runs\" (\"Run\" INTEGER GENERATED ALWAYS AS IDENTITY, \"Note\" VARCHAR(40))",
    "CREATE INDEX \"ByCity\" ON \"Customers\" (\"City\")",
    "CREATE INDEX \"ByItem\" ON \"Orders\" (\"Item\" DESC)",
    "CREATE VIEW \"BigOrders\" AS SELECT \"No\", \"Customer\", \"Item\", \"Qty\" FROM \"Orders\"\n"
    "  WHERE \"Qty\" >= 3",
};

// The order matters: the orders name customers 1 to 4 through a foreign key, so the customers go
// in first. The ALTER comes last and so runs on a table that already holds four rows.
const char* const kRows[] = {
    "INSERT INTO \"Customers\" VALUES (1, 'Ann', 'Paris'), (2, 'Bob', 'Rome'),\n"
    "  (3, 'Cleo', 'Paris'), (4, 'Dan', 'Oslo')",
    "INSERT INTO \"Orders\" (\"Customer\", \"Item\", \"Qty\", \"Price\") VALUES\n"
    "  (1, 'tea', 2, 3.50), (1, 'cups', 6, 2.00), (2, 'tea', 1, 3.50),\n"
    "  (3, 'honey', 4, 7.25), (4, 'cups', 3, 2.00)",
    "ALTER TABLE \"Customers\" ADD COLUMN \"Since\" INTEGER DEFAULT 2024 AT 3",
};

// Owns the engine and one administrator session on it, and borrows the database from that session.
// OpenShop must come before HasTable and Run, which use FDatabase without a check.
class TDemo {
 public:
  // The configuration path is set before the engine opens, and the administrator password before
  // the session opens, so that Login meets the same constant. If a step throws, the destructor
  // body does not run; only the members made so far are destroyed.
  explicit TDemo(const std::string& Folder) {
    FEngine = std::make_unique<TZQBEngineManager>();
    FEngine->Settings().SetConfigPath(U16(Folder));
    FEngine->Open();
    FSession = std::make_unique<TZQBLocalSessionManager>(FEngine.get(), false, true);
    FSession->SetManagerFactory(nullptr);
    FSession->Settings().SetAdministratorPassword(kAdministratorPassword);
    FSession->Open(u"zqbdemo", u"demo", u"the example program");
    FSession->Login(u"Administrator", kAdministratorPassword);
  }
  ~TDemo() {
    // An exception leaving a destructor would end the program at once, so a failed close is only
    // reported. The database is closed before the session that opened it.
    try {
      if (FDatabase != nullptr) {
        TZQBDatabaseManager* database = FDatabase;
        FSession->CloseDatabase(database);
      }
      FSession->Close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "closing: %s\n", e.what());
    }
  }
  TDemo(const TDemo&) = delete;
  TDemo& operator=(const TDemo&) = delete;

  // The shop's database; made on the first run. True when it was made now.
  bool OpenShop() {
    // The session's configuration decides whether the shop exists, not a look at the folder. The
    // answer is taken before the creation below, because it is also the result.
    const bool create = FSession->Config()->Databases()->FindByName(u"shop", false) == nullptr;
    if (create) {
      TZQBDatabaseContainer* database = FSession->BeginCreateDatabase(u"shop");
      // A begun creation is finished by EndCreateDatabase or given up by CancelCreateDatabase; a
      // throw from EndCreateDatabase itself also leads to the cancel.
      try {
        database->SetPath(u"shop");
        database->SetDescription(u"The shop of the example program");
        FSession->EndCreateDatabase(database);
      } catch (...) {
        FSession->CancelCreateDatabase(database);
        throw;
      }
    }
    // The cast is not checked at run time: it relies on this local session handing out a
    // TZQBLocalDatabaseManager.
    FDatabase = static_cast<TZQBLocalDatabaseManager*>(FSession->OpenDatabase(u"shop", ltShared));
    return create;
  }

  bool HasTable(const std::u16string& Name) {
    TZQBCatalog* catalog = FDatabase->Catalog();
    return catalog->FindVirtualTable(catalog->DefaultSchema(), Name, nullptr, false, true) !=
           nullptr;
  }

  // Prepares and executes one statement; prints its rows (and its plan when
  // asked) or its affected rows.
  void Run(const std::string& Text, bool ShowPlan = false) {
    std::printf("\nSQL> %s\n", Indented(Text).c_str());
    TZQBStatementManager* statement = FDatabase->PrepareStatement(U16(Text));
    try {
      statement->SetWantExecutionPlan(ShowPlan);
      // An empty result means a statement without rows. The cursor lives inside the try block, so
      // it is gone before FreeStatementManager runs, on the normal path and on a throw alike.
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      if (result)
        PrintRows(*result);
      else
        std::printf("  done, %d row(s) affected\n", statement->GetAffectedRowCount());
      if (ShowPlan) {
        std::string plan = U8(statement->GetExecutionPlan());
        // The search resumes at the erased position, since the next character has moved into it:
        // in "a\r\rb" both returns are found at index 1.
        for (size_t at = plan.find('\r'); at != std::string::npos; at = plan.find('\r', at))
          plan.erase(at, 1);
        std::printf("%s\n", plan.c_str());
      }
    } catch (...) {
      FDatabase->FreeStatementManager(statement);
      throw;
    }
    FDatabase->FreeStatementManager(statement);
  }

 private:
  // Five spaces are the width of "SQL> ", so continuation lines stand under the first one.
  static std::string Indented(const std::string& Text) {
    std::string result;
    for (char c : Text) {
      result += c;
      if (c == '\n') result += "     ";
    }
    return result;
  }

  static void PrintRows(TZQBCursor& Cursor) {
    TZQBCursorColumns* columns = Cursor.CursorColumns();
    std::string header;
    for (int32_t i = 0; i < columns->Count(); ++i)
      header += (i > 0 ? " | " : "  ") + U8(columns->GetCursorColumn(i)->SourceColumn()->Name());
    std::printf("%s\n", header.c_str());
    // One row buffer serves the whole loop; GetCurrentRow refills it for each position of the
    // cursor.
    std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
    int32_t count = 0;
    Cursor.First();
    while (!Cursor.EoF()) {
      Cursor.GetCurrentRow(row.get(), false);
      std::string line;
      for (int32_t i = 0; i < columns->Count(); ++i) {
        // The value is picked by the source column's position, not by i, as the two may differ.
        // Items throws std::out_of_range for a position outside the row.
        TZQBValue* value =
            row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
        // NULL is tested first, so it prints as a word while an empty string prints as nothing.
        line += (i > 0 ? " | " : "  ") + (value->Null() ? std::string("NULL") : U8(value->AsString()));
      }
      std::printf("%s\n", line.c_str());
      ++count;
      Cursor.Next();
    }
    std::printf("  (%d row(s))\n", count);
  }

  // Members are destroyed in reverse order, so the session goes before the engine it was given;
  // keep this order.
  std::unique_ptr<TZQBEngineManager> FEngine;
  std::unique_ptr<TZQBLocalSessionManager> FSession;
  // Not owned; null until OpenShop succeeds, which the destructor checks.
  TZQBLocalDatabaseManager* FDatabase = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : "build/zqbdemo-data";
  try {
    // Makes missing parent folders too, and accepts a folder that is already there.
    std::filesystem::create_directories(folder);
    const std::string path = std::filesystem::absolute(folder).string();
    std::printf("ZorbricDB at work on SQL, in the folder %s\n", path.c_str());
    // The demo lives inside the try block, so its destructor closes everything before the handler
    // below prints an error.
    TDemo demo(folder);
    const bool created = demo.OpenShop();
    std::printf("the database \"shop\" was %s\n",
                created ? "created now" : "found from an earlier run and reopened");
    // Tests for the table rather than for created, so a shop left without tables by an earlier run
    // still gets them.
    if (!demo.HasTable(u"Customers")) {
      std::printf("\n== Definitions ==\n");
      for (const char* text : kScript) demo.Run(text);
      std::printf("\n== Rows ==\n");
      for (const char* text : kRows) demo.Run(text);
    }
    demo.Run(created ? "INSERT INTO \"Runs\" (\"Note\") VALUES ('the first run')"
                     : "INSERT INTO \"Runs\" (\"Note\") VALUES ('a later run')");

    std::printf("\n== Queries ==\n");
    demo.Run("SELECT \"Run\", \"Note\" FROM \"Runs\" ORDER BY \"Run\"");
    demo.Run("SELECT * FROM \"Customers\" WHERE \"City\" = 'Paris'", true);
    // Amount is worked out per order: Ann's 2 teas at 3.50 give 7.00, her 6 cups at 2.00 give
    // 12.00.
    demo.Run("SELECT c.\"Name\", o.\"Item\", o.\"Qty\" * o.\"Price\" AS \"Amount\"\n"
             "FROM \"Customers\" c INNER JOIN \"Orders\" o ON o.\"Customer\" = c.\"ID\"\n"
             "ORDER BY c.\"Name\", o.\"No\"");
    demo.Run("SELECT \"City\", COUNT(*) AS \"Customers\" FROM \"Customers\" GROUP BY \"City\"\n"
             "ORDER BY \"City\"");
    // Of the five orders, the view's "Qty" >= 3 keeps the quantities 6, 4 and 3.
    demo.Run("SELECT \"No\", \"Item\", \"Qty\" FROM \"BigOrders\" ORDER BY \"No\"");
    std::printf("\nThe folder stays; run the program again to reopen the database.\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
