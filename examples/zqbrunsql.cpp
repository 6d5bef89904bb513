// The example program: runs an SQL script on a database in a folder.
//
//   zqbrunsql FOLDER SCRIPT
//
// It opens an engine on FOLDER (made when missing), logs in as the
// administrator, opens the database "example" of that folder (created on
// the first run), splits SCRIPT into statements at each ';' outside quotes
// and comments with the engine's own splitter, and runs them one after
// another: a query prints its rows, any other statement the rows it
// affected, and a failing statement its error with the line and column in
// SCRIPT; the statements after it still run. The exit status is 0 when every
// statement ran, 1 when one failed, 2 when the folder or script could not be
// used.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbsqlscan.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"

namespace {

constexpr char kUsage[] =
    "usage: zqbrunsql FOLDER SCRIPT\n"
    "Runs the SQL statements of SCRIPT (separated by ';') on the database \"example\" in\n"
    "FOLDER, made on the first run; prints each statement's rows or its error.\n";

std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// The administrator's password of the example's own configuration.
constexpr char16_t kAdministratorPassword[] = u"example administrator";

// A place in the script: 1-based line and column (UTF-16 code units).
struct TPlace {
  int32_t Line = 1;
  int32_t Column = 1;
};

// The place of offset At (0-based) of Text.
TPlace PlaceOf(std::u16string_view Text, size_t At) {
  TPlace place;
  for (size_t i = 0; i < At && i < Text.size(); ++i) {
    if (Text[i] == u'\n') {
      ++place.Line;
      place.Column = 1;
    } else {
      ++place.Column;
    }
  }
  return place;
}

// The offset in Statement of its 1-based Line and Column, or npos.
size_t OffsetOf(std::u16string_view Statement, int32_t Line, int32_t Column) {
  size_t at = 0;
  for (int32_t line = 1; line < Line; ++line) {
    at = Statement.find(u'\n', at);
    if (at == std::u16string_view::npos) return at;
    ++at;
  }
  return at + size_t(Column - 1);
}

class TExample {
 public:
  explicit TExample(const std::string& Folder) {
    FEngine = std::make_unique<TZQBEngineManager>();
    FEngine->Settings().SetConfigPath(U16(Folder));
    FEngine->Open();
    FSession = std::make_unique<TZQBLocalSessionManager>(FEngine.get(), false, true);
    FSession->SetManagerFactory(nullptr);
    FSession->Settings().SetAdministratorPassword(kAdministratorPassword);
    FSession->Open(u"zqbrunsql", u"example", u"the example program");
    FSession->Login(u"Administrator", kAdministratorPassword);
  }
  ~TExample() {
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
  TExample(const TExample&) = delete;
  TExample& operator=(const TExample&) = delete;

  // Opens the database "example", creating it first when the folder has
  // none. True when it was created now.
  bool OpenDatabase() {
    const bool create = FSession->Config()->Databases()->FindByName(u"example", false) == nullptr;
    if (create) {
      TZQBDatabaseContainer* database = FSession->BeginCreateDatabase(u"example");
      try {
        database->SetPath(u"example");
        FSession->EndCreateDatabase(database);
      } catch (...) {
        FSession->CancelCreateDatabase(database);
        throw;
      }
    }
    FDatabase = static_cast<TZQBLocalDatabaseManager*>(FSession->OpenDatabase(u"example", ltShared));
    return create;
  }

  // Runs every statement of Script (named Name in messages); false when one
  // failed.
  bool RunScript(const std::string& Name, const std::u16string& Script) {
    bool ok = true;
    int32_t count = 0;
    int32_t position = 1;
    while (position <= int32_t(Script.size())) {
      const size_t start = size_t(position - 1);
      const std::u16string statement = GetNextSQLStatement(Script, position, u';');
      // Only white space and comments: nothing to run.
      int32_t probe = 1;
      const std::u16string first = GetNextSQLToken(statement, probe);
      if (first.empty()) continue;
      // Where the statement's own text begins: its first token, past the
      // white space and comments after the ';' before it.
      const size_t lead = size_t(probe - 1) - first.size();
      const TPlace at = PlaceOf(Script, start + lead);
      ++count;
      std::printf("\n-- %s:%d\n%s;\n", Name.c_str(), at.Line,
                  U8(Trimmed(statement.substr(lead))).c_str());
      try {
        Run(statement, GetSQLStatementType(statement));
      } catch (const EZQBException& e) {
        ok = false;
        TPlace place = at;
        const size_t offset = OffsetOf(statement, e.ErrorLine(), e.ErrorColumn());
        if (e.ErrorLine() > 0 && e.ErrorColumn() > 0 && offset <= statement.size())
          place = PlaceOf(Script, start + offset);
        std::printf("%s:%d:%d: error: %s\n", Name.c_str(), place.Line, place.Column, e.what());
      } catch (const std::exception& e) {
        ok = false;
        std::printf("%s:%d:%d: error: %s\n", Name.c_str(), at.Line, at.Column, e.what());
      }
    }
    std::printf("\n%d statement(s) run%s\n", count, ok ? "" : ", not all of them without error");
    return ok;
  }

 private:
  static std::u16string Trimmed(std::u16string Text) {
    while (!Text.empty() && (Text.back() == u' ' || Text.back() == u'\n' || Text.back() == u'\r' ||
                             Text.back() == u'\t'))
      Text.pop_back();
    return Text;
  }

  // Prepares and executes one statement of the kind Type
  // (TZQBSQLStatementType); prints its rows, the rows it affected or that
  // it was done.
  void Run(const std::u16string& Text, uint8_t Type) {
    TZQBStatementManager* statement = FDatabase->PrepareStatement(Text);
    try {
      std::unique_ptr<TZQBCursor> result(statement->Execute());
      using ST = TZQBSQLStatementType;
      if (result)
        PrintRows(*result);
      else if (Type == uint8_t(ST::stInsert) || Type == uint8_t(ST::stUpdate) ||
               Type == uint8_t(ST::stDelete))
        std::printf("%d row(s) affected\n", statement->GetAffectedRowCount());
      else
        std::printf("done\n");
    } catch (...) {
      FDatabase->FreeStatementManager(statement);
      throw;
    }
    FDatabase->FreeStatementManager(statement);
  }

  static void PrintRows(TZQBCursor& Cursor) {
    TZQBCursorColumns* columns = Cursor.CursorColumns();
    std::string header;
    for (int32_t i = 0; i < columns->Count(); ++i)
      header += (i > 0 ? " | " : "") + U8(columns->GetCursorColumn(i)->SourceColumn()->Name());
    std::printf("%s\n", header.c_str());
    std::unique_ptr<TZQBCursorRow> row(Cursor.CreateRow(true));
    int32_t count = 0;
    Cursor.First();
    while (!Cursor.EoF()) {
      Cursor.GetCurrentRow(row.get(), false);
      std::string line;
      for (int32_t i = 0; i < columns->Count(); ++i) {
        TZQBValue* value =
            row->Values()->Items(columns->GetCursorColumn(i)->SourceColumn()->Position());
        line += (i > 0 ? " | " : "") + (value->Null() ? std::string("NULL") : U8(value->AsString()));
      }
      std::printf("%s\n", line.c_str());
      ++count;
      Cursor.Next();
    }
    std::printf("(%d row(s))\n", count);
  }

  std::unique_ptr<TZQBEngineManager> FEngine;
  std::unique_ptr<TZQBLocalSessionManager> FSession;
  TZQBLocalDatabaseManager* FDatabase = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::string script_name = argv[2];
  std::ifstream in(script_name, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "zqbrunsql: cannot read the script %s\n", script_name.c_str());
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  try {
    std::filesystem::create_directories(folder);
    TExample example(folder);
    const bool created = example.OpenDatabase();
    std::printf("the database \"example\" in %s was %s\n",
                std::filesystem::absolute(folder).string().c_str(),
                created ? "created now" : "found and opened");
    return example.RunScript(script_name, U16(text.str())) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zqbrunsql: %s\n", e.what());
    return 2;
  }
}
