// The example program: runs an SQL script on a database in a folder, or on
// a database server.
//
//   zqbrunsql [--database NAME] [--password-file FILE] FOLDER SCRIPT
//   zqbrunsql --address ADDRESS [--port PORT] [--database NAME] [--password-file FILE] SCRIPT
//
// It connects a session component as the administrator: in a folder it
// starts the engine component on FOLDER (made when missing); with an
// address or a port it is the session's remote mode, reaching the server
// (zqbserver) there. It opens the database "example" (or NAME) through a database
// component (created on the first run, in FOLDER or in the server's
// configuration folder), splits SCRIPT into statements at each ';' outside
// quotes, comments and the BEGIN ... END body of a routine or trigger with
// the engine's own splitter, and runs them one
// after another through a query component: a query prints its rows, any
// other statement the rows it affected, and a failing statement its error
// with the line and column in SCRIPT; the statements after it still run.
// The administrator's password is the first line of FILE, else the
// environment's ZQB_ADMIN_PASSWORD; in a folder without either, the first
// line of FOLDER/admin.pw, which the first run makes with a random password
// (readable by its owner only). The exit status is
// 0 when every statement ran, 1 when one failed, 2 when the arguments, the
// folder, the server or the script could not be used.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompsession.h"
#include "engine/foundation/zqbsqlscan.h"
#include "examples/zqbexampleoptions.h"
#include "platform/core/zqbstrings.h"
#include "platform/zqbpltext.h"

namespace {

constexpr char kUsage[] =
    "usage: zqbrunsql [--database NAME] [--password-file FILE] FOLDER SCRIPT\n"
    "       zqbrunsql [--address ADDRESS] [--port PORT] [--database NAME] [--password-file FILE] SCRIPT\n"
    "Runs the SQL statements of SCRIPT (separated by ';') on the database \"example\"\n"
    "(or NAME: letters, digits and '_') in FOLDER, made on the first run, or on the\n"
    "server at ADDRESS:PORT (either option names a server; the address is 127.0.0.1\n"
    "and the port 12010 by default); prints each statement's rows or its error.\n"
    "The administrator's password is the first line of FILE, else\n"
    "$ZQB_ADMIN_PASSWORD, else (in a folder) the first line of FOLDER/admin.pw,\n"
    "made with a random password on the first run.\n";

std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }
std::u16string U16(const std::string& Text) { return zqbpl::Utf8ToUtf16(Text); }

// Where the example connects: a folder of its own, or a server.
struct TTarget {
  std::string Folder;  // empty for a server
  std::u16string Address;
  int32_t Port = 12010;
  std::u16string Password;
  std::u16string Database = u"example";
};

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

// The blocks a CREATE or ALTER statement (a function, procedure or trigger)
// leaves open at its end: each BEGIN and CASE opens one, each END closes
// one (END IF, END WHILE, END LOOP, END REPEAT and END FOR close the
// statement, not a block); quoted texts and comments count for nothing.
// Any other statement opens none.
int32_t OpenBlocks(std::u16string_view Statement) {
  auto upper = [](std::u16string w) {
    for (char16_t& c : w)
      if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    return w;
  };
  int32_t position = 1;
  std::u16string word = upper(GetNextSQLWord(Statement, position));
  if (word != u"CREATE" && word != u"ALTER") return 0;
  int32_t depth = 0;
  bool afterEnd = false;
  while (!(word = upper(GetNextSQLWord(Statement, position))).empty()) {
    const bool statementEnd =
        word == u"IF" || word == u"WHILE" || word == u"LOOP" || word == u"REPEAT" || word == u"FOR";
    if (afterEnd && statementEnd) ++depth;
    afterEnd = word == u"END";
    if (word == u"BEGIN" || word == u"CASE") ++depth;
    if (afterEnd) --depth;
  }
  return depth;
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
  explicit TExample(const TTarget& Target) : FDatabaseName(Target.Database) {
    TZQBEngine* engine = GetGlobalEngine();
    FSession = std::make_unique<TZQBSession>(nullptr);
    if (Target.Folder.empty()) {
      FSession->SetSessionType(stRemote);
      FSession->SetRemoteAddress(Target.Address);
      FSession->SetRemotePort(Target.Port);
    } else {
      engine->SetConfigPath(U16(Target.Folder));
      engine->SetAdministratorPassword(Target.Password);
      engine->Open();
    }
    FSession->SetSessionName(u"zqbrunsql");
    FSession->SetSessionDescription(u"the example program");
    FSession->SetLoginUser(u"Administrator");
    FSession->SetLoginPassword(Target.Password);
    FSession->Open();
    FDatabase = std::make_unique<TZQBDatabase>(FSession.get());
    FDatabase->SetDatabaseName(Target.Database);
    FDatabase->SetDatabase(Target.Database);
    FQuery = std::make_unique<TZQBQuery>(nullptr);
    FQuery->SetSessionName(u"zqbrunsql");
    FQuery->SetDatabaseName(Target.Database);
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
      if (names.Strings(i) == FDatabaseName) create = false;
    // The name is letters, digits and '_' only (checked with the arguments).
    if (create)
      FSession->Execute(u"CREATE DATABASE \"" + FDatabaseName + u"\" PATH '" + FDatabaseName + u"'", nullptr,
                        nullptr);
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
      std::u16string statement = GetNextSQLStatement(Script, position, u';');
      // A routine's or trigger's body keeps its inner ';' up to its END.
      while (OpenBlocks(statement) > 0 && position <= int32_t(Script.size()))
        statement += u";" + GetNextSQLStatement(Script, position, u';');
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
        std::string message = e.what();
        if (e.ErrorLine() > 0 && e.ErrorColumn() > 0 && offset <= statement.size()) {
          place = PlaceOf(Script, start + offset);
          // The message names the place in the statement too; the script's
          // place before it is the one the reader needs.
          const std::string within = " at line " + std::to_string(e.ErrorLine()) + " and column " +
                                     std::to_string(e.ErrorColumn());
          const size_t found = message.find(within);
          if (found != std::string::npos) message.erase(found, within.size());
        }
        std::printf("%s:%d:%d: error: %s\n", Name.c_str(), place.Line, place.Column, message.c_str());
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
  // timestamps, Booleans, floats and decimals (with the digits of their
  // scale, 1000.50) in the engine's own text forms.
  static std::u16string TextOf(TField& Field) {
    const TZQBEngine& engine = *GetGlobalEngine();
    switch (Field.DataType()) {
      case ftDate: return engine.DateToSQLStr(Field.AsDateTime());
      case ftTime: return engine.TimeToSQLStr(Field.AsDateTime(), true);
      case ftDateTime: return engine.DateTimeToSQLStr(Field.AsDateTime(), true);
      case ftBoolean: return engine.BooleanToSQLStr(Field.AsBoolean());
      case ftFloat: return engine.FloatToSQLStr(Field.AsFloat());
      case ftBCD: return engine.CurrToSQLStr(Field.AsCurrency(), Field.Size());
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
  std::u16string FDatabaseName;
};

// The first line of File in Password; false when it cannot be read.
bool ReadPassword(const std::string& File, std::u16string& Password) {
  std::ifstream in(File, std::ios::binary);
  if (!in) return false;
  std::string line;
  std::getline(in, line);
  if (in.bad()) return false;
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  Password = U16(line);
  return true;
}

// The password of FOLDER/admin.pw, made with a random one when the folder
// has neither that file nor a configuration yet; false (with a message)
// when it cannot be read or made.
bool FolderPassword(const std::string& Folder, std::u16string& Password) {
  const std::filesystem::path file = std::filesystem::path(Folder) / "admin.pw";
  if (std::filesystem::exists(file) || std::filesystem::exists(std::filesystem::path(Folder) / "ZQBConfig.ZQBCfg")) {
    if (ReadPassword(file.string(), Password)) return true;
    std::fprintf(stderr, "zqbrunsql: cannot read the password file %s (or give --password-file or ZQB_ADMIN_PASSWORD)\n",
                 file.string().c_str());
    return false;
  }
  static constexpr char kDigits[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device random;
  std::string password;
  for (int i = 0; i < 24; ++i) password += kDigits[random() % (sizeof kDigits - 1)];
  std::error_code error;
  std::filesystem::create_directories(Folder, error);
  // Made empty and closed to its owner before the password goes in.
  std::ofstream out(file, std::ios::binary);
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::replace, error);
  if (error || !(out << password << "\n") || !out.flush()) {
    std::fprintf(stderr, "zqbrunsql: cannot write the password file %s\n", file.string().c_str());
    return false;
  }
  Password = U16(password);
  return true;
}

int Usage(const std::string& Message) {
  std::fprintf(stderr, "zqbrunsql: %s\n%s", Message.c_str(), kUsage);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  TTarget target;
  TExampleOptions options;
  if (const std::string wrong = ReadExampleOptions(argc, argv, options); !wrong.empty()) return Usage(wrong);
  if (options.Help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  target.Address = U16(options.Address);
  target.Port = options.Port;
  target.Database = U16(options.Database);
  const std::string passwordFile = options.PasswordFile;
  const bool remote = options.Remote;
  const std::vector<std::string>& names = options.Names;
  if (names.size() != (remote ? 1u : 2u))
    return Usage(remote ? "a server takes SCRIPT only" : "FOLDER and SCRIPT are needed");
  if (remote && target.Address.empty()) target.Address = u"127.0.0.1";
  if (!passwordFile.empty()) {
    if (!ReadPassword(passwordFile, target.Password)) {
      std::fprintf(stderr, "zqbrunsql: cannot read the password file %s\n", passwordFile.c_str());
      return 2;
    }
  } else if (const char* env = std::getenv("ZQB_ADMIN_PASSWORD"); env != nullptr && *env != '\0') {
    target.Password = U16(env);
  } else if (remote) {
    std::fprintf(stderr, "zqbrunsql: the server's administrator password is needed: --password-file FILE or "
                         "ZQB_ADMIN_PASSWORD\n");
    return 2;
  }
  if (!remote) target.Folder = names[0];
  const std::string script_name = names.back();
  std::ifstream in(script_name, std::ios::binary);
  if (!in || std::filesystem::is_directory(script_name)) {
    std::fprintf(stderr, "zqbrunsql: cannot read the script %s\n", script_name.c_str());
    return 2;
  }
  std::ostringstream text;
  text << in.rdbuf();
  if (!remote && target.Password.empty() && !FolderPassword(target.Folder, target.Password)) return 2;
  try {
    if (!remote) std::filesystem::create_directories(target.Folder);
    TExample example(target);
    const bool created = example.OpenDatabase();
    const std::string where =
        remote ? "on the server " + U8(target.Address) + ":" + std::to_string(target.Port)
               : "in " + std::filesystem::absolute(target.Folder).string();
    std::printf("the database \"%s\" %s was %s\n", U8(target.Database).c_str(), where.c_str(),
                created ? "created now" : "found and opened");
    return example.RunScript(script_name, U16(text.str())) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zqbrunsql: %s\n", e.what());
    return 2;
  }
}
