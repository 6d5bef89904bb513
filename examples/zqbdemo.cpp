// The example program: shows the engine's built layers at work on real data.
// It writes a record into a memory stream, checksums and enciphers it, reads
// it back, runs a registry of handles, and compares and sorts names by a
// locale's collation; it parses SQL statements, reports a syntax error with
// its position, and evaluates expressions over a row of values; and it builds
// a configuration of users and roles, grants and checks privileges, logs
// users in, and saves the configuration and loads it again.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbconfig.h"
#include "engine/foundation/zqbcommon.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbeval.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbdatetime.h"
#include "platform/zqbpltext.h"

namespace {

std::string U8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

void Section(const char* Title) { std::printf("\n== %s ==\n", Title); }

void ShowStream() {
  Section("Memory stream, CRC-32 and Blowfish");
  TZQBMemoryStream stream(1);
  stream.WriteString(u"Customers");
  stream.WriteInteger(42);
  stream.WriteCurrency(123450000);  // 12,345.0000
  stream.WriteLargeInt(CurrentTimeStamp(false));
  stream.WriteBoolean(true);
  const int32_t size = static_cast<int32_t>(stream.Size());
  stream.Position(0);
  const uint32_t crc = stream.CalculateCRC32(size);
  std::printf("record of %d bytes, CRC-32 %08X\n", size, crc);

  TZQBDigest key;
  key.SetAsString(u"a password of the demo");
  std::printf("key digest %s\n", U8(key.AsString()).c_str());
  stream.InitEncryption(key);
  stream.Position(0);
  stream.Encrypt(size);
  stream.Position(0);
  std::printf("enciphered CRC-32 %08X\n", stream.CalculateCRC32(size));
  stream.Position(0);
  stream.Decrypt(size);
  stream.Position(0);
  std::printf("deciphered CRC-32 %08X (%s)\n", stream.CalculateCRC32(size),
              stream.CalculateCRC32(size) == crc ? "matches" : "DIFFERS");

  stream.Position(0);
  std::u16string name;
  stream.ReadString(name);
  const int32_t count = stream.ReadInteger();
  const int64_t amount = stream.ReadCurrency();
  const int64_t stamp = stream.ReadLargeInt();
  std::printf("read back: %s, %d, %s, %s, %s\n", U8(name).c_str(), count,
              U8(CurrencyToString(amount)).c_str(), U8(TimeStampToText(stamp, true)).c_str(),
              stream.ReadBoolean() ? "true" : "false");
}

class TDemoSession : public TZQBHandleObject {
 public:
  explicit TDemoSession(std::u16string Name) : FName(std::move(Name)) {}
  const std::u16string& Name() const { return FName; }

 private:
  std::u16string FName;
};

void ShowHandles() {
  Section("Handle registry");
  TZQBHandleObjects sessions(4, true);
  std::vector<TDemoSession*> made;
  for (const char16_t* name : {u"Main", u"Reports", u"Backup", u"Import"}) {
    auto* s = new TDemoSession(name);
    sessions.AddObject(s, false);
    made.push_back(s);
    std::printf("session %s has handle %d\n", U8(s->Name()).c_str(), s->Handle());
  }
  try {
    TDemoSession extra(u"Extra");
    sessions.AddObject(&extra, false);
  } catch (const EZQBPlainException& e) {
    std::printf("fifth session refused: %s\n", e.what());
  }
  sessions.RemoveObject(made[1], false);
  delete made[1];
  auto* again = new TDemoSession(u"Reports again");
  sessions.AddObject(again, true);
  std::printf("a new session reuses handle %d and holds its lock: %s\n", again->Handle(),
              sessions.LockObject(again, 0) ? "no" : "yes");
  sessions.UnlockObject(again);
  int32_t handle = 0;
  TZQBHandleObject* object = nullptr;
  while (sessions.NextObject(handle, object)) {
    std::printf("  %d: %s\n", handle, U8(static_cast<TDemoSession*>(object)->Name()).c_str());
  }
}

void ShowCollation() {
  Section("Locale-aware comparison");
  const uint32_t german = Environment->ConvertLocaleNameToID(u"DEU", 1);
  const uint32_t phoneBook = Environment->ConvertLocaleNameToID(u"DEP", 1);
  std::vector<std::u16string> names = {u"Zeller", u"\u00c4rger", u"Abel", u"\u00e4rmel", u"Muller",
                                       u"M\u00fcller", u"abel"};
  auto show = [&](const char* title, uint32_t collation) {
    std::sort(names.begin(), names.end(), [&](const std::u16string& a, const std::u16string& b) {
      return CompareCollatedText(collation, a, b, 0, false) < 0;
    });
    std::printf("%-26s", title);
    for (const auto& n : names) std::printf(" %s", U8(n).c_str());
    std::printf("\n");
  };
  show("binary (UNI):", 0);
  show(U8(Environment->GetCollationName(german, 1)).c_str(), german);
  show(U8(Environment->GetCollationName(german | CollationIgnoreCase, 1)).c_str(),
       german | CollationIgnoreCase);
  show(U8(Environment->GetCollationName(phoneBook, 1)).c_str(), phoneBook);
  std::printf("EqualsIgnoreCase('Abel ', 'ABEL') = %s\n",
              EqualsIgnoreCase(u"Abel ", u"ABEL") ? "true" : "false");
}

void ShowTypes() {
  Section("Dates and data types");
  const int64_t now = CurrentTimeStamp(false);
  std::printf("now: %s\n", U8(TimeStampToText(now, true)).c_str());
  int64_t stamp = 0;
  if (TryTextToTimeStamp(u"2024-02-29 23:30", stamp)) {
    std::printf("2024-02-29 23:30 is the timestamp %lld (day number x 86400000 + ms)\n",
                static_cast<long long>(stamp));
  }
  const struct {
    int32_t type, subtype, length, scale;
  } types[] = {{1, 0, 40, 0}, {1, 130, 10, 0}, {2, 0, 16, 0}, {3, 150, 0, 0}, {4, 0, 0, 0},
               {6, 0, 0, 0},  {9, 0, 19, 2},   {12, 0, 0, 0}, {13, 6, 0, 0}, {14, 248, 0, 0}};
  for (const auto& t : types) {
    std::printf("  type %2d: %-24s %s\n", t.type, U8(GetDataTypeName(t.type, t.subtype)).c_str(),
                U8(GetDataTypeSQL(t.type, t.subtype, t.length, t.scale)).c_str());
  }
}

// ---- SQL front end --------------------------------------------------------

// A row of named columns that column references read in place.
class TDemoRow {
 public:
  void Add(const std::u16string& Name, int32_t DataType, const std::u16string& Text,
           int32_t Scale = 0) {
    auto value = std::make_unique<TZQBContainedValue>(1);
    value->SetDataType(DataType);
    if (Scale != 0) value->SetScale(Scale);
    value->SetAsString(Text);
    FColumns.push_back({Name, std::move(value)});
  }
  TZQBContainedValue* Find(const std::u16string& Name) const {
    for (const auto& c : FColumns)
      if (EqualsIgnoreCase(c.Name, Name)) return c.Value.get();
    return nullptr;
  }
  void Print() const {
    for (const auto& c : FColumns)
      std::printf("  %-9s %-9s %s\n", U8(c.Name).c_str(),
                  U8(GetDataTypeName(c.Value->DataType(), 0)).c_str(),
                  U8(c.Value->AsString()).c_str());
  }

 private:
  struct TColumn {
    std::u16string Name;
    std::unique_ptr<TZQBContainedValue> Value;
  };
  std::vector<TColumn> FColumns;
};

// A statement or expression of the demo. Compile parses it with the engine's
// parser; for an expression, ValidateTokens then types the tree. There is no
// validater in the engine yet, so this gives only the types the expressions
// below need: columns from the row, arithmetic by its operands, CAST by its
// target type and CASE by its first typed result (the parser types literals,
// comparisons, predicates and most functions itself).
class TDemoExpr : public TZQBCompiledExpr {
 public:
  TDemoExpr(TZQBExprParser& Parser, bool Statement, TZQBParseOptions Options,
            const TDemoRow* Row = nullptr)
      : FParser(Parser), FStatement(Statement), FOptions(Options), FRow(Row) {}
  ~TDemoExpr() override { Clear(); }
  std::u16string GetTypeName() const override { return FStatement ? u"statement" : u"expression"; }
  TZQBTokenPtr Parse() override {
    FParser.Initialize(this);
    return FStatement ? FParser.ParseStatement(FOptions) : FParser.ParseExpr(FOptions);
  }
  void ValidateTokens() override {
    if (!FStatement) TypeTree(Tokens());
  }

 private:
  static bool IsNumeric(int32_t T) { return T >= ZQB_DT_SMALLINT && T <= ZQB_DT_DECIMAL; }

  static void TypeArithmetic(TZQBExprToken* T) {
    const int32_t lt = T->LeftToken()->DataType(), rt = T->RightToken()->DataType();
    int32_t result = lt;
    if (IsNumeric(lt) && IsNumeric(rt)) {
      if (lt == ZQB_DT_FLOAT || rt == ZQB_DT_FLOAT ||
          (T->TokenOperator == toDIV && lt != ZQB_DT_DECIMAL && rt != ZQB_DT_DECIMAL))
        result = ZQB_DT_FLOAT;
      else if (lt == ZQB_DT_DECIMAL || rt == ZQB_DT_DECIMAL)
        result = ZQB_DT_DECIMAL;
      else if (lt == ZQB_DT_BIGINT || rt == ZQB_DT_BIGINT)
        result = ZQB_DT_BIGINT;
      else
        result = ZQB_DT_INTEGER;
    } else if (lt == ZQB_DT_YEARMONTH_INTERVAL && rt == ZQB_DT_DATE) {
      result = ZQB_DT_DATE;
    }
    T->SetDataType(result);
    if (result == ZQB_DT_DECIMAL) T->SetScale(4);
  }

  void TypeTree(TZQBExprToken* T) {
    if (T == nullptr) return;
    TypeTree(T->LeftToken());
    TypeTree(T->RightToken());
    for (int32_t i = 0; i < T->NumArguments(); ++i) TypeTree(T->Argument(i));
    if (T->TokenType == ttCOLUMNREF) {
      const TZQBContainedValue* column = FRow != nullptr ? FRow->Find(T->Name) : nullptr;
      if (column == nullptr) {
        ExpressionError(u"Column " + T->Name + u" not found", T->Line, T->Col);
        return;
      }
      T->SetDataType(column->DataType());
      T->SetScale(column->Scale());
    } else if ((T->TokenType == ttBINARY) &&
               (T->TokenOperator == toADD || T->TokenOperator == toSUB ||
                T->TokenOperator == toMUL || T->TokenOperator == toDIV ||
                T->TokenOperator == toMOD)) {
      TypeArithmetic(T);
    } else if (T->TokenType == ttFUNCREF && T->TokenOperator == toCAST) {
      const TZQBExprToken* type = T->Argument(1);
      T->SetDataType(type->DataType());
      T->SetSubType(type->SubType());
      if (type->DataType() == ZQB_DT_CHAR && type->NumArguments() > 0 &&
          type->Argument(0) != nullptr)
        T->SetLength(std::stoi(U8(type->Argument(0)->TokenConstant)));
      if (type->DataType() == ZQB_DT_DECIMAL) T->SetScale(4);
    } else if (T->TokenType == ttFUNCREF && T->TokenOperator == toICASE && T->DataType() == 0) {
      const TZQBExprToken* results = T->Argument(1);
      for (int32_t i = 0; results != nullptr && i < results->NumArguments(); ++i) {
        const TZQBExprToken* r = results->Argument(i);
        if (r != nullptr && r->DataType() != 0) {
          T->SetDataType(r->DataType());
          break;
        }
      }
    }
  }

  TZQBExprParser& FParser;
  bool FStatement;
  TZQBParseOptions FOptions;
  const TDemoRow* FRow;
};

// What a tree holds: its nodes, and the names it refers to by kind.
struct TTreeSummary {
  int32_t Nodes = 0;
  std::vector<std::u16string> Tables, Columns, Parameters;
};

void AddName(std::vector<std::u16string>& Names, const std::u16string& Name) {
  if (Name.empty()) return;
  for (const auto& n : Names)
    if (EqualsIgnoreCase(n, Name)) return;
  Names.push_back(Name);
}

void Summarize(const TZQBExprToken* T, TTreeSummary& Summary) {
  if (T == nullptr) return;
  ++Summary.Nodes;
  switch (T->TokenType) {
    case ttTABLE:
    case ttTABLEREF:
      AddName(Summary.Tables, T->Name);
      break;
    case ttCOLUMN:
    case ttCOLUMNREF:
      AddName(Summary.Columns, T->Name);
      break;
    case ttPARAM:
      AddName(Summary.Parameters,
              std::u16string(T->TokenOperator == toOUTPUT        ? u"OUT "
                             : T->TokenOperator == toINPUTOUTPUT ? u"INOUT "
                                                                 : u"IN ") +
                  T->Name);
      break;
    default:
      break;
  }
  Summarize(T->LeftToken(), Summary);
  Summarize(T->RightToken(), Summary);
  for (int32_t i = 0; i < T->NumArguments(); ++i) Summarize(T->Argument(i), Summary);
}

std::string JoinNames(const std::vector<std::u16string>& Names) {
  std::string text;
  for (const auto& n : Names) text += (text.empty() ? "" : ", ") + U8(n);
  return text;
}

// The kind of a parsed statement, from its root node.
std::string StatementKind(const TZQBExprToken* Root) {
  if (Root->TokenType == ttQUERY) return "SELECT query";
  if (Root->TokenOperator == toCREATE && Root->NumArguments() > 0 && Root->Argument(0) != nullptr) {
    const TZQBExprToken* object = Root->Argument(0);
    const char* kind = object->TokenType == ttTABLE       ? "TABLE"
                       : object->TokenType == ttPROCEDURE ? "PROCEDURE"
                                                          : "object";
    return std::string("CREATE ") + kind + " " + U8(object->Name);
  }
  return "statement";
}

void ShowParser() {
  Section("SQL parser");
  TZQBExprParser parser;
  const char16_t* statements[] = {
      u"SELECT Customer, Price * Qty AS Total FROM Orders\r\n"
      u"WHERE Qty > 1 AND Customer LIKE 'M%' ORDER BY Total DESC",
      u"CREATE TABLE Orders (Customer VARCHAR(40), Price DECIMAL(10,2), Qty INTEGER, "
      u"Ordered DATE)",
      u"CREATE PROCEDURE Restock(IN Amount INTEGER, OUT Total INTEGER)\r\n"
      u"BEGIN\r\n  SET Total = Amount * 2;\r\nEND"};
  for (const char16_t* text : statements) {
    TDemoExpr statement(parser, true, {poAllowQueries});
    statement.SetExpression(text);
    statement.Compile();
    TTreeSummary summary;
    Summarize(statement.Tokens(), summary);
    std::printf("%s: %d nodes", StatementKind(statement.Tokens()).c_str(), summary.Nodes);
    if (!summary.Tables.empty()) std::printf("; tables %s", JoinNames(summary.Tables).c_str());
    if (!summary.Columns.empty()) std::printf("; columns %s", JoinNames(summary.Columns).c_str());
    if (!summary.Parameters.empty())
      std::printf("; parameters %s", JoinNames(summary.Parameters).c_str());
    std::printf("\n");
  }
  TDemoExpr wrong(parser, true, {poAllowQueries});
  wrong.SetExpression(u"SELECT Customer\r\nFROM Orders\r\nWHERE Qty = = 1");
  try {
    wrong.Compile();
    std::printf("the faulty statement parsed\n");
  } catch (const EZQBException& e) {
    std::printf("syntax error %d at line %d, column %d:\n  %s\n", e.ErrorCode(), e.ErrorLine(),
                e.ErrorColumn(), U8(e.ErrorMsg()).c_str());
  }
}

// ---- Evaluator ------------------------------------------------------------

// A column reference's value: it stands for the row's column.
class TDemoColumnValue : public TZQBReferenceValue {
 public:
  explicit TDemoColumnValue(TZQBValue* Column) : TZQBReferenceValue(1), FColumn(Column) {
    SetDataType(Column->DataType());
    SetScale(Column->Scale());
  }
  TZQBValue* GetReferencedValue() override { return FColumn; }

 private:
  TZQBValue* FColumn;
};

// The evaluator with column references bound to the demo's row.
class TDemoEvaluator : public TZQBExprEvaluator {
 public:
  explicit TDemoEvaluator(const TDemoRow& Row) : TZQBExprEvaluator(1), FRow(Row) {}
  void CreateTokenValue(TZQBExprToken* Token) override {
    if (Token->Value == nullptr && Token->TokenType == ttCOLUMNREF) {
      Token->Value = std::make_unique<TDemoColumnValue>(FRow.Find(Token->Name));
      return;
    }
    TZQBExprEvaluator::CreateTokenValue(Token);
  }

 private:
  const TDemoRow& FRow;
};

void ShowEvaluator() {
  Section("Expression evaluator");
  TDemoRow row;
  row.Add(u"Customer", ZQB_DT_CHAR, u"M\u00fcller");
  row.Add(u"Price", ZQB_DT_DECIMAL, u"19.99", 2);
  row.Add(u"Qty", ZQB_DT_INTEGER, u"3");
  row.Add(u"Ordered", ZQB_DT_DATE, u"2024-02-29");
  std::printf("the row:\n");
  row.Print();
  const char16_t* expressions[] = {
      u"Price * Qty",
      u"(Qty + 4) * 6 MOD 5",
      u"CASE WHEN Qty >= 10 THEN 'bulk' WHEN Qty > 1 THEN 'several' ELSE 'single' END",
      u"Customer LIKE 'M_ll%'",
      u"Customer LIKE 'Mu%'",
      u"EXTRACT(DAYOFWEEK FROM Ordered)",
      u"INTERVAL '12' MONTH + Ordered",
      u"CAST('42' AS INTEGER) + Qty",
      u"CAST(Ordered AS VARCHAR(20))",
      u"CAST('4x2' AS INTEGER)"};
  TZQBExprParser parser;
  TDemoEvaluator evaluator(row);
  for (const char16_t* text : expressions) {
    TDemoExpr expr(parser, false, {}, &row);
    expr.SetExpression(text);
    std::string outcome;
    try {
      expr.Compile();
      evaluator.Evaluate(expr.Tokens());
      TZQBValue* value = expr.Tokens()->Value.get();
      outcome = value->Null() ? "NULL"
                              : U8(value->AsString()) + "  (" +
                                    U8(GetDataTypeName(value->DataType(), value->SubType())) + ")";
    } catch (const EZQBException& e) {
      outcome = "error " + std::to_string(e.ErrorCode()) + ": " + U8(e.ErrorMsg());
    }
    std::printf("  %-78s = %s\n", U8(text).c_str(), outcome.c_str());
  }
}

// ---- Configuration --------------------------------------------------------

std::string YesNo(bool Value) { return Value ? "yes" : "no"; }

// The roles granted to a user, by name.
std::string GrantedRoles(TZQBConfig& Config, TZQBUser* User) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < Config.Roles()->Count(); ++i)
    if (User->HasBeenGrantedRole(Config.Roles()->GetRole(i)))
      names.push_back(Config.Roles()->GetRole(i)->Name());
  return names.empty() ? "none" : JoinNames(names);
}

void ShowMembers(TZQBConfig& Config) {
  for (int32_t i = 0; i < Config.Users()->Count(); ++i) {
    TZQBUser* user = Config.Users()->GetUser(i);
    std::printf("  user %-8s ID %d, lock slot %d, roles: %s\n", U8(user->Name()).c_str(),
                user->ID(), user->LockSlot(), GrantedRoles(Config, user).c_str());
  }
  for (int32_t i = 0; i < Config.Roles()->Count(); ++i) {
    TZQBRole* role = Config.Roles()->GetRole(i);
    std::printf("  role %-14s ID %d\n", U8(role->Name()).c_str(), role->ID());
  }
}

// The effective privileges of a user on an object, by name.
std::string PrivilegeNames(TZQBPrivilegedConfigObject& Object, TZQBUser* User) {
  std::vector<std::u16string> names;
  for (int32_t p = ZQBPrivilegeSelect; p <= ZQBPrivilegeExecute; ++p)
    if (Object.CheckPrivilege(User, p)) names.push_back(GetPrivilegeName(p));
  return names.empty() ? "none" : JoinNames(names);
}

void ShowConfig() {
  Section("Configuration: users, roles and privileges");
  TZQBConfig config;
  config.SetCharacterSet(1);
  config.SetVersion(ZQBCurrentConfigVersion);
  auto addUser = [&](const std::u16string& Name, const std::u16string& Password) {
    auto* user = static_cast<TZQBUser*>(config.Users()->GetNewObject());
    user->SetName(Name);
    user->SetLockSlot(config.GetNewUserLockSlot());
    user->SetPassword(Password);
    config.Users()->Add(user);
    user->GrantRole(config.SystemUser(), config.PublicRole());
    return user;
  };
  auto* clerks = static_cast<TZQBRole*>(config.Roles()->GetNewObject());
  clerks->SetName(u"Clerks");
  clerks->SetDescription(u"Order entry");
  config.Roles()->Add(clerks);
  TZQBUser* anna = addUser(u"Anna", u"north wind 7");
  TZQBUser* ben = addUser(u"Ben", u"south sea 3");
  anna->GrantRole(config.SystemUser(), clerks);
  ShowMembers(config);

  // An object with privileges, as a database will be: Clerks may insert,
  // everyone may select.
  TZQBPrivilegedConfigObject orders(&config, config.SystemUser());
  orders.SetName(u"Orders");
  orders.GrantPrivilege(config.SystemUser(), clerks, ZQBPrivilegeInsert);
  orders.GrantPrivilege(config.SystemUser(), config.PublicRole(), ZQBPrivilegeSelect);
  std::printf("GRANT Insert ON Orders TO Clerks; GRANT Select ON Orders TO Public\n");
  std::printf("  may Anna insert into Orders? %s\n",
              YesNo(orders.CheckPrivilege(anna, ZQBPrivilegeInsert)).c_str());
  std::printf("  may Ben insert into Orders?  %s\n",
              YesNo(orders.CheckPrivilege(ben, ZQBPrivilegeInsert)).c_str());
  std::printf("  Anna's privileges: %s; Ben's: %s\n", PrivilegeNames(orders, anna).c_str(),
              PrivilegeNames(orders, ben).c_str());

  std::printf("login Anna with her password: %s\n", YesNo(anna->Login(u"north wind 7")).c_str());
  std::printf("login Anna with a wrong one:  %s\n", YesNo(anna->Login(u"North wind 7")).c_str());
  const std::u16string& stored = anna->Password();
  const size_t schemeEnd = stored.find(u'$', stored.find(u'$', 1) + 1);
  std::printf("the stored password is a hash: %s...\n",
              U8(stored.substr(0, schemeEnd + 1)).c_str());
  std::u16string sql = anna->GetCreateSQL(false, false, false);
  for (size_t at = sql.find(u"\r\n"); at != std::u16string::npos; at = sql.find(u"\r\n", at))
    sql.replace(at, 2, u"\n  ");
  std::printf("  %s\n", U8(sql).c_str());

  TZQBMemoryStream stream(1);
  config.Save(stream, false);
  const int32_t size = static_cast<int32_t>(stream.Size());
  stream.Position(0);
  TZQBConfig reloaded;
  reloaded.SetCharacterSet(1);
  reloaded.Load(stream);
  std::printf("saved to a memory stream (%d bytes) and loaded into a new configuration:\n", size);
  ShowMembers(reloaded);
  TZQBMemoryStream again(1);
  reloaded.Save(again, false);
  std::printf("saved again: %s\n",
              again.Size() == stream.Size() &&
                      std::memcmp(again.Memory(), stream.Memory(), size_t(size)) == 0
                  ? "the same bytes"
                  : "DIFFERENT bytes");
}

}  // namespace

int main() {
  try {
    std::printf("ZorbricDB engine layers at work\n");
    ShowStream();
    ShowHandles();
    ShowCollation();
    ShowTypes();
    ShowParser();
    ShowEvaluator();
    ShowConfig();
  } catch (const EZQBBaseException& e) {
    std::fprintf(stderr, "error: %s\n", e.what());
    return 1;
  }
  return 0;
}
