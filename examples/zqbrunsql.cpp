// The example program: runs an SQL script on a database in a folder.
//
//   zqbrunsql FOLDER SCRIPT
//
// It starts the engine component on FOLDER (made when missing), connects a
// session component as the administrator, opens the database "example" of
// that folder through a database component (created on the first run),
// splits SCRIPT into statements at each ';' outside quotes and comments
// with the engine's own splitter, and runs them one after another through a
// query component: a query prints its rows, any other statement the rows it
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

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompsession.h"
#include "engine/foundation/zqbsqlscan.h"
#include "platform/core/zqbstrings.h"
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
    TZQBEngine* engine = GetGlobalEngine();
    engine->SetConfigPath(U16(Folder));
    engine->SetAdministratorPassword(kAdministratorPassword);
    engine->Open();
    FSession = std::make_unique<TZQBSession>(nullptr);
    FSession->SetSessionName(u"zqbrunsql");
    FSession->SetSessionDescription(u"the example program");
    FSession->SetLoginUser(u"Administrator");
    FSession->SetLoginPassword(kAdministratorPassword);
    FSession->Open();
    FDatabase = std::make_unique<TZQBDatabase>(FSession.get());
    FDatabase->SetDatabaseName(u"example");
    FDatabase->SetDatabase(u"example");
    FQuery = std::make_unique<TZQBQuery>(nullptr);
    FQuery->SetSessionName(u"zqbrunsql");
    FQuery->SetDatabaseName(u"example");
  }
  ~TExample() {
    try {
      FQuery.reset();
      FDatabase.reset();
      FSession.reset();
      GetGlobalEngine()->Close();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "closing: %s\n", e.what());
    }
  }
  TExample(const TExample&) = delete;
  TExample& operator=(const TExample&) = delete;

  // Opens the database "example", creating it first when the folder has
  // none. True when it was created now.
  bool OpenDatabase() {
    TStringList names;
    FSession->GetDatabases(&names);
    bool create = true;
    for (int32_t i = 0; i < names.Count() && create; ++i)
      if (names.Strings(i) == u"example") create = false;
    if (create) FSession->Execute(u"CREATE DATABASE \"example\" PATH 'example'", nullptr, nullptr);
    FDatabase->Open();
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
      } catch (const EZQBError& e) {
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

  // Runs one statement of the kind Type (TZQBSQLStatementType) through
  // the query component; prints its rows, the rows it affected or that it
  // was done.
  void Run(const std::u16string& Text, uint8_t Type) {
    FQuery->Close();
    FQuery->SQL()->SetText(Text);
    FQuery->ExecSQL();
    using ST = TZQBSQLStatementType;
    if (FQuery->Active()) {
      PrintRows(*FQuery);
      FQuery->Close();
    } else if (Type == uint8_t(ST::stInsert) || Type == uint8_t(ST::stUpdate) ||
               Type == uint8_t(ST::stDelete)) {
      std::printf("%d row(s) affected\n", FQuery->RowsAffected());
    } else {
      std::printf("done\n");
    }
  }

  // A field's value as the engine writes it in SQL: dates, times,
  // timestamps, Booleans and floats in the engine's own text forms.
  static std::u16string TextOf(TField& Field) {
    const TZQBEngine& engine = *GetGlobalEngine();
    switch (Field.DataType()) {
      case ftDate: return engine.DateToSQLStr(Field.AsDateTime());
      case ftTime: return engine.TimeToSQLStr(Field.AsDateTime(), true);
      case ftDateTime: return engine.DateTimeToSQLStr(Field.AsDateTime(), true);
      case ftBoolean: return engine.BooleanToSQLStr(Field.AsBoolean());
      case ftFloat: return engine.FloatToSQLStr(Field.AsFloat());
      default: return Field.AsString();
    }
  }

  // The rows of the open query: a header of the result's column names (a
  // name the result holds twice is made unique, "a", "a1"), then a line a
  // row and the count.
  static void PrintRows(TDataSet& Rows) {
    std::string header;
    for (int32_t i = 0; i < Rows.FieldCount(); ++i)
      header += (i > 0 ? " | " : "") + U8(Rows.Fields(i)->FieldName());
    std::printf("%s\n", header.c_str());
    int32_t count = 0;
    for (Rows.First(); !Rows.Eof(); Rows.Next()) {
      std::string line;
      for (int32_t i = 0; i < Rows.FieldCount(); ++i) {
        TField* field = Rows.Fields(i);
        line += (i > 0 ? " | " : "") + (field->IsNull() ? std::string("NULL") : U8(TextOf(*field)));
      }
      std::printf("%s\n", line.c_str());
      ++count;
    }
    std::printf("(%d row(s))\n", count);
  }

  std::unique_ptr<TZQBSession> FSession;
  std::unique_ptr<TZQBDatabase> FDatabase;
  std::unique_ptr<TZQBQuery> FQuery;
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
