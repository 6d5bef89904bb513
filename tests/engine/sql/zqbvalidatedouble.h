// The validater's test double of a catalogue expression: a compiled
// expression that parses its text, runs the validater as a catalogue
// expression does (Initialize, required type, Validate; Initialize and
// Unlock after a failure) and binds names against a few in-memory tables
// with real column types. It counts the catalogue reads its hooks begin and
// end, so that tests can see Unlock release exactly what validation opened.
// The catalogue's own expression runs the same case tables later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/sql/sqltesthelpers.h"

namespace zqbvalidatetest {

// Binds and types SQL tokens against a fixed list of tables held in memory. Compile hands the text
// to a TValidateDouble, whose Parse builds the token tree and whose ValidateTokens runs the
// validater over it; the validater then calls back into the double's hooks to resolve names. These
// look up a TTable, copy a TColumn's type onto the token and record the position, or raise an
// error through Fail. The hooks also keep counters, which run on across compiles until a test
// resets them. After a successful Compile the caller has to call Unlock to end the open reads.
struct TColumn {
  // The tables below and FindColumn fill this struct by position, so the order of the fields
  // matters: {u"d", ZQB_DT_DECIMAL, 0, 0, 2} means SubType 0, Length 0 and Scale 2. Swapping two
  // of the int32_t fields would still build and give wrong types.
  std::u16string Name;
  int32_t DataType = 0;
  int32_t SubType = 0;
  int32_t Length = 0;
  int32_t Scale = 0;
  int32_t Collation = 0;
};

struct TTable {
  std::u16string Name;
  std::vector<TColumn> Columns;
  // A temporary table resolves only when ResolveColumnReference is called with its Flag set;
  // otherwise it is reported as not existing.
  bool Temporary = false;
};

constexpr int32_t kFrenchCollation = 12;

// The tables every double binds against.
inline const std::vector<TTable>& Tables() {
  // Built once and constant, so pointers into it stay valid between calls. FindTable hands such
  // pointers out, and ResolveRowColumn computes a position from them.
  static const std::vector<TTable> tables = {
      {u"t",
       {{u"a", ZQB_DT_INTEGER},
        {u"b", ZQB_DT_BOOLEAN},
        {u"c", ZQB_DT_CHAR, 0, 20},
        {u"d", ZQB_DT_DECIMAL, 0, 0, 2},
        {u"e", ZQB_DT_DATE},
        {u"f", ZQB_DT_TIME},
        {u"g", ZQB_DT_TIMESTAMP},
        {u"s", ZQB_DT_SMALLINT},
        {u"n", ZQB_DT_BIGINT},
        {u"x", ZQB_DT_FLOAT},
        {u"fc", ZQB_DT_CHAR, ZQB_ST_FIXED, 5},
        {u"gu", ZQB_DT_CHAR, ZQB_ST_GUID, 38},
        {u"bl", ZQB_DT_BLOB, 0},
        {u"cl", ZQB_DT_BLOB, ZQB_ST_CLOB},
        {u"notes", ZQB_DT_CHAR, 0, 100},
        {u"fr", ZQB_DT_CHAR, 0, 30, 0, kFrenchCollation},
        {u"vb", ZQB_DT_BYTES, 0, 4},
        {u"fb", ZQB_DT_BYTES, ZQB_ST_FIXED, 3},
        {u"iy", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_YEAR},
        {u"im", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_MONTH},
        {u"iym", ZQB_DT_YEARMONTH_INTERVAL, ZQB_ST_YEAR_TO_MONTH},
        {u"id", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_DAY},
        {u"ih", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_HOUR},
        {u"ims", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_MSECOND},
        {u"idh", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_DAY | ZQB_ST_HOUR},
        {u"ihm", ZQB_DT_DAYTIME_INTERVAL, ZQB_ST_HOUR | ZQB_ST_MINUTE}}},
      {u"u", {{u"a", ZQB_DT_INTEGER}, {u"k", ZQB_DT_INTEGER}, {u"y", ZQB_DT_CHAR, 0, 10}}},
      {u"v", {{u"k", ZQB_DT_INTEGER}, {u"z", ZQB_DT_DATE}, {u"w", ZQB_DT_BOOLEAN}}},
      {u"tmp", {{u"a", ZQB_DT_INTEGER}}, true},
  };
  return tables;
}

// Ignores case and returns null for an unknown name, which the callers have to test. The result
// points into the shared list and must not be freed.
inline const TTable* FindTable(const std::u16string& Name) {
  for (const TTable& t : Tables())
    if (EqualsIgnoreCase(t.Name, Name)) return &t;
  return nullptr;
}

// Copies the type alone; name, source and position remain the caller's task.
inline void SetColumnType(TZQBExprToken* Token, const TColumn& Column) {
  Token->SetDataType(Column.DataType);
  Token->SetSubType(Column.SubType);
  Token->SetLength(Column.Length);
  Token->SetScale(Column.Scale);
  Token->Collation = Column.Collation;
}

// A compiled expression bound to the tables above.
class TValidateDouble : public TZQBCompiledExpr {
 public:
  // The mode picks the parser's entry point in Parse, and with it what kind of text is accepted.
  enum TMode { mStatement, mExpression, mScript };

  // Without a validater the double uses its own. Passing another double's validater shares it, as
  // nested validation needs; the lender must then outlive this object.
  explicit TValidateDouble(TZQBExprValidater* Validater = nullptr, TMode Mode = mStatement)
      : FValidater(Validater != nullptr ? Validater : &FOwnValidater), FMode(Mode) {}
  // Clearing here, and not in the base class, means that virtual calls made on the way still reach
  // this class's overrides while the parser and the validater exist.
  ~TValidateDouble() override { Clear(); }

  // ---- Settings -------------------------------------------------------------
  TZQBParseOptions Options{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier,
                           poAllowParameters, poAllowInto};
  // Zero requires no particular type.
  int32_t RequiredDataType = 0;
  int32_t RequiredSubType = 0;
  bool Filter = false;  // TransformBooleans, as filters set it
  std::u16string TypeNameText = u"statement";
  // The table an expression outside any query (a filter, a column default)
  // belongs to; empty for none.
  std::u16string DefaultTable;
  // Called while a table named "nested" is bound (nested validation).
  std::function<void()> OnNested;

  // ---- What the hooks saw ---------------------------------------------------
  int32_t Opens = 0;
  int32_t Closes = 0;
  int32_t UseBegins = 0;
  int32_t UseEnds = 0;
  int32_t TablesFound = 0;
  int32_t ColumnsFound = 0;
  int32_t FunctionsFound = 0;
  int32_t ProceduresFound = 0;
  // Kept until the next error replaces it, so after a successful compile it may still hold an
  // older message.
  std::u16string LastMessage;  // the inner message of the last error

  TZQBExprValidater& Validater() { return *FValidater; }
  TZQBExprParser& Parser() { return FParser; }

  // ---- Compiled expression --------------------------------------------------
  std::u16string GetTypeName() const override { return TypeNameText; }

  TZQBTokenPtr Parse() override {
    // The parser is a member because Build asks it for the secret ranges long after parsing has
    // ended.
    FParser.Initialize(this);
    switch (FMode) {
      case mStatement:
        return FParser.ParseStatement(Options);
      case mScript:
        return FParser.ParseScriptRoutine(Options);
      default:
        return FParser.ParseExpr(Options);
    }
  }

  void ValidateTokens() override {
    TZQBExprValidater& v = *FValidater;
    // The settings are passed on at each run, because the validater may have served another
    // expression in between and tests change the fields from one compile to the next.
    v.Initialize(this);
    v.SetRequiredDataType(RequiredDataType);
    v.SetRequiredSubType(RequiredSubType);
    v.SetTransformBooleans(Filter);
    try {
      v.Validate();
    } catch (...) {
      // Unlock takes no argument, so Initialize has to name the expression first. The reads are
      // ended before the exception goes on, which leaves the caller of a failed compile nothing to
      // release.
      v.Initialize(this);
      v.Unlock();
      throw;
    }
  }

  void Unlock() override {
    FValidater->Initialize(this);
    FValidater->Unlock();
  }

  void ExpressionError(const std::u16string& Message, int32_t Line, int32_t Column) override {
    // Stored before the base call, so that the bare text survives when that call leaves by an
    // exception.
    LastMessage = Message;
    TZQBCompiledExpr::ExpressionError(Message, Line, Column);
  }

  // Rebuilds operand text for messages; the three flags have no effect here. Line breaks are off
  // to keep the quoted text on one line, and the parser's secret ranges make the builder print
  // '<Password>' in place of a password. The ranges belong to the text parsed last, so the token
  // should come from that text.
  std::u16string Build(TZQBExprToken* Token, bool, bool, bool) override {
    TZQBExprBuilder builder;
    builder.SetIncludeLineBreaks(false);
    builder.SetSecretRanges(FParser.SecretRanges());
    if (Token != nullptr && Token->TokenType == ttDYNSTATEMENT)
      builder.BuildStatement(Token);
    else
      builder.BuildExpr(Token);
    return builder.ExpressionLiteral();
  }

  // ---- Binding ----------------------------------------------------------------
  std::u16string GetDefaultTableName(TZQBExprToken* Token) override {
    // Applies only outside a query: a filter's "b" is looked up in DefaultTable, whereas a name
    // inside a sub-query follows the base class rules.
    if (!DefaultTable.empty() && Token->FindQueryToken() == nullptr) return DefaultTable;
    return TZQBCompiledExpr::GetDefaultTableName(Token);
  }

  bool TableHasColumn(TZQBExprToken* TableToken, TZQBExprToken* ColumnToken) override {
    return FindColumn(TableToken, ColumnToken->Name, nullptr, nullptr);
  }

  // A return means that the reference was accepted, and Fail throws for a name that cannot be
  // found. Kinds without a case are accepted untouched.
  void ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) override {
    switch (Kind) {
      case ttTABLEREF: {
        // A derived table has no entry in the list; FindColumn later takes its columns from its
        // query.
        if (Token->TokenOperator == toDERIVED) return;
        // Returning after the callback counts the table as bound, although it has no columns.
        // Without a callback the name goes on to the normal lookup and fails there.
        if (EqualsIgnoreCase(Token->Name, u"nested") && OnNested) {
          OnNested();
          return;
        }
        const TTable* table = FindTable(Token->Name);
        if (table == nullptr || (table->Temporary && !Flag)) Fail(u"table", Token);
        return;
      }
      case ttCOLUMNREF: {
        // A source that is already set wins. Otherwise only the first FROM item of the enclosing
        // query is tried, not the later ones.
        TZQBExprToken* item = Token->SourceToken;
        if (item == nullptr) item = FirstFromItem(Token);
        TColumn column;
        int32_t position = -1;
        if (item == nullptr && !DefaultTable.empty()) {
          // This token exists just to carry the name into FindColumn. It dies with the block, so
          // SourceToken must not be pointed at it and is left as it was.
          TZQBExprToken table;
          table.Name = DefaultTable;
          if (!FindColumn(&table, Token->Name, &column, &position)) Fail(u"column", Token);
          Token->Position = position;
          SetColumnType(Token, column);
          return;
        }
        if (item == nullptr || !FindColumn(item, Token->Name, &column, &position))
          Fail(u"column", Token);
        Token->SourceToken = item;
        Token->Position = position;
        SetColumnType(Token, column);
        return;
      }
      case ttCOLLATIONREF:
        // The second name sets bit 20 on top of the first collation's number: 12 + 1048576 =
        // 1048588.
        if (EqualsIgnoreCase(Token->Name, u"French"))
          Token->Collation = kFrenchCollation;
        else if (EqualsIgnoreCase(Token->Name, u"French_CI"))
          Token->Collation = kFrenchCollation | (1 << 20);
        else
          Fail(u"collation", Token);
        return;
      case ttFUNCREF:
        if (!EqualsIgnoreCase(Token->Name, u"Twice")) Fail(u"function", Token);
        Token->SetDataType(ZQB_DT_INTEGER);
        Token->Position = 0;
        return;
      case ttPROCREF:
        if (!EqualsIgnoreCase(Token->Name, u"AddOne")) Fail(u"procedure", Token);
        Token->Position = 0;
        return;
      default:
        return;
    }
  }

  TZQBTokenPtr GetFunctionParam(const std::u16string& Name, int32_t Index) override {
    // Twice has a single parameter, so index 1 already yields null, as does a different function
    // name.
    if (!EqualsIgnoreCase(Name, u"Twice") || Index != 0) return nullptr;
    return Param(u"Value", ZQB_DT_INTEGER, toINPUT, Index);
  }

  TZQBTokenPtr GetRoutineParam(const std::u16string& Name, int32_t Index) override {
    // AddOne has an input A at index 0 and an output B at index 1; an index outside that range
    // yields null.
    if (!EqualsIgnoreCase(Name, u"AddOne") || Index < 0 || Index > 1) return nullptr;
    return Param(Index == 0 ? u"A" : u"B", ZQB_DT_INTEGER, Index == 0 ? toINPUT : toOUTPUT, Index);
  }

  void ExpandSelectColumns(TZQBExprToken* Query, TZQBExprToken* TableToken,
                           TZQBExprToken* WildcardToken, int32_t& Position) override {
    TZQBExprToken* list = Query->Argument(2);
    // The wildcard's column goes first and the table's columns take its place. With "u.*" at
    // Position 1, the columns a, k and y are inserted at 1, 2 and 3, and Position ends at 4, the
    // next column still to be handled.
    list->DeleteArgument(Position);
    std::vector<TZQBExprToken*> items;
    if (TableToken != nullptr) {
      // A qualified wildcard expands one table; a bare one expands the FROM items in their order.
      items.push_back(TableToken);
    } else {
      TZQBExprToken* from = Query->Argument(6);
      for (int32_t i = 0; i < from->NumArguments(); ++i) items.push_back(from->Argument(i));
    }
    for (TZQBExprToken* item : items) {
      const TTable* table = FindTable(item->Name);
      // An item whose name is not in the list contributes no columns.
      if (table == nullptr) continue;
      for (const TColumn& c : table->Columns) {
        auto* column = new TZQBExprToken();
        column->TokenType = ttSELECTCOLUMN;
        column->AssignPos(WildcardToken);
        column->AddArgument(ColumnRef(c, item, WildcardToken));
        list->InsertArgument(Position++, column);
      }
    }
    // Freed last, because the loop above still reads the source position from it.
    FreeTokenTree(WildcardToken);
  }

  void ExpandTableColumns(TZQBExprToken* TableToken, TZQBExprToken* ListToken) override {
    const TTable* table = FindTable(TableToken->Name);
    if (table == nullptr) return;
    for (const TColumn& c : table->Columns) ListToken->AddArgument(ColumnRef(c, TableToken, TableToken));
  }

  bool IsTextIndexedColumn(TZQBExprToken* Token) override {
    return Token->TokenType == ttCOLUMNREF && EqualsIgnoreCase(Token->Name, u"notes");
  }

  // In a trigger, OldRow.c and NewRow.c are the columns of the table t.
  void ResolveRowColumn(TZQBExprToken* Token) override {
    const bool oldRow = EqualsIgnoreCase(Token->SourceName, u"OldRow");
    if (!oldRow && !EqualsIgnoreCase(Token->SourceName, u"NewRow")) return;
    // The routine of the trigger, also from its WHEN condition.
    const TZQBExprToken* trigger = Token->UpperToken;
    while (trigger != nullptr && trigger->TokenType != ttTRIGGER) {
      // From a WHEN condition the way up can reach the enclosing statement without passing the
      // trigger, so the walk then steps down to the statement's argument 0.
      if (trigger->TokenType == ttDYNSTATEMENT && trigger->TokenID == 13 && trigger->NumArguments() > 0)
        trigger = trigger->Argument(0);
      else
        trigger = trigger->UpperToken;
    }
    if (trigger == nullptr) return;
    Token->TokenType = ttROWCOLUMNREF;
    // The number also serves below as the index of the row token in the trigger's argument 1: 0
    // for OldRow and 1 for NewRow.
    Token->TokenID = oldRow ? 0 : 1;
    const TZQBExprToken* rows = trigger->Argument(1);
    TColumn column;
    int32_t position = -1;
    for (const TColumn& c : FindTable(u"t")->Columns)
      if (EqualsIgnoreCase(c.Name, Token->Name)) {
        column = c;
        // The distance from the start of the array is the position, which is why the loop variable
        // has to be a reference and not a copy. For OldRow.c this gives 2, after a and b, with
        // type Char and length 20.
        position = static_cast<int32_t>(&c - FindTable(u"t")->Columns.data());
      }
    if (position < 0 || rows == nullptr) return;  // unbound: the validater refuses it
    Token->SourceToken = rows->Argument(Token->TokenID);
    Token->Position = position;
    SetColumnType(Token, column);
  }

  // ---- Catalogue reads ----------------------------------------------------------
  void OpenTokenDatabase(TZQBExprToken* Token) override {
    // Opening an open token changes nothing, so a token that is met twice counts once and needs
    // one close.
    if (Token->DatabaseOpen) return;
    Token->DatabaseOpen = true;
    ++Opens;
  }
  void CloseTokenDatabase(TZQBExprToken* Token) override {
    // Closing a token that is not open is ignored too, which lets Unlock run over tokens whose
    // reads never began or have already ended.
    if (!Token->DatabaseOpen) return;
    Token->DatabaseOpen = false;
    ++Closes;
  }
  void BeginUseDatabase(TZQBExprToken*) override { ++UseBegins; }
  void EndUseDatabase(TZQBExprToken*) override { ++UseEnds; }
  void TableFound(TZQBExprToken*) override { ++TablesFound; }
  void ColumnFound(TZQBExprToken*) override { ++ColumnsFound; }
  void FunctionFound(TZQBExprToken*) override { ++FunctionsFound; }
  void ProcedureFound(TZQBExprToken*) override { ++ProceduresFound; }

 private:
  [[noreturn]] void Fail(const std::u16string& Kind, TZQBExprToken* Token) {
    // For the reference t.q this gives "The column q does not exist", placed at the token's line
    // and column.
    ExpressionError(FormatMessageText(u"The %s %s does not exist", {Kind, Token->Name}), Token->Line,
                    Token->Col);
    // Keeps the [[noreturn]] promise should ExpressionError return. Callers go on to use the
    // looked-up column without a further check, so control must not come back to them.
    throw EZQBException(ZQB_EXPRESSION_ERROR, Kind);
  }

  static TZQBExprToken* FirstFromItem(const TZQBExprToken* Token) {
    const TZQBExprToken* query = Token->FindQueryToken();
    // FROM is argument 6 of a query, so at least seven arguments are needed before it may be read.
    // A token outside a query, a missing FROM and an empty one all give null.
    if (query == nullptr || query->NumArguments() <= 6 || query->Argument(6) == nullptr) return nullptr;
    const TZQBExprToken* from = query->Argument(6);
    return from->NumArguments() > 0 ? from->Argument(0) : nullptr;
  }

  // A derived table's columns are its query's visible select columns.
  static bool FindColumn(const TZQBExprToken* Item, const std::u16string& Name, TColumn* Column,
                         int32_t* Position) {
    if (Item->TokenOperator == toDERIVED) {
      const TZQBExprToken* query = Item->NumArguments() > 0 ? Item->Argument(0) : nullptr;
      const TZQBExprToken* list = query != nullptr ? query->Argument(2) : nullptr;
      for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
        const TZQBExprToken* c = list->Argument(i);
        // Hidden columns cannot be named from outside but still count in the position: with a
        // hidden column at index 0, a visible k at index 1 gets position 1. The match is on the
        // correlation name, the name the query shows to the outside.
        if (c == nullptr || c->Hidden || !EqualsIgnoreCase(c->CorrelationName, Name)) continue;
        if (Column != nullptr)
          *Column = {c->CorrelationName, c->DataType(), c->SubType(), c->Length(), c->Scale(),
                     c->Collation};
        if (Position != nullptr) *Position = i;
        return true;
      }
      // Stops here even if a table in the list has the same name as the derived table.
      return false;
    }
    const TTable* table = FindTable(Item->Name);
    if (table == nullptr) return false;
    for (size_t i = 0; i < table->Columns.size(); ++i) {
      if (!EqualsIgnoreCase(table->Columns[i].Name, Name)) continue;
      // Either output may be null, as in TableHasColumn, which only wants the yes or no.
      if (Column != nullptr) *Column = table->Columns[i];
      if (Position != nullptr) *Position = static_cast<int32_t>(i);
      return true;
    }
    return false;
  }

  // Makes a reference already tied to its FROM item and typed. Position is not set here;
  // ResolveColumnReference fills it in, finding the item through SourceToken.
  static TZQBExprToken* ColumnRef(const TColumn& Column, TZQBExprToken* Item, const TZQBExprToken* At) {
    auto* ref = new TZQBExprToken();
    ref->TokenType = ttCOLUMNREF;
    ref->Name = Column.Name;
    ref->SourceToken = Item;
    ref->AssignPos(At);
    // The two empty arguments make indexes 0 and 1 exist, so reading them finds null and does not
    // run past the end.
    ref->AddArgument(nullptr);
    ref->AddArgument(nullptr);
    SetColumnType(ref, Column);
    return ref;
  }

  static TZQBTokenPtr Param(const char16_t* Name, int32_t DataType, TZQBTokenOperator Mode,
                            int32_t Index) {
    TZQBTokenPtr p(new TZQBExprToken());
    p->TokenType = ttPARAM;
    p->TokenOperator = Mode;
    p->Name = Name;
    p->Position = Index;
    p->SetDataType(DataType);
    return p;
  }

  TZQBExprParser FParser;
  TZQBExprValidater FOwnValidater;
  // Points either at FOwnValidater or at a borrowed validater, so it must not be deleted.
  TZQBExprValidater* FValidater;
  TMode FMode;
};

// The outcome of compiling one text.
struct TOutcome {
  // After a success the other fields keep their defaults, so they say something only when Ok is
  // false.
  bool Ok = false;
  int32_t Code = 0;
  std::string Text;     // the whole message of the error
  std::string Message;  // its inner message
  int32_t Line = 0;
  int32_t Column = 0;
};

// Turns an EZQBException into data that a test can compare; other exceptions pass through and fail
// the test. The inner message comes from the double, since the exception carries the whole text
// with the type name and position around it.
inline TOutcome Compile(TValidateDouble& Expr, const std::string& Sql) {
  TOutcome out;
  Expr.SetExpression(U16(Sql));
  try {
    Expr.Compile();
    out.Ok = true;
  } catch (const EZQBException& e) {
    out.Code = e.ErrorCode();
    out.Text = U8(e.ErrorMsg());
    out.Message = U8(Expr.LastMessage);
    out.Line = e.ErrorLine();
    out.Column = e.ErrorColumn();
  }
  return out;
}

// The first select column of a compiled query, or the root.
inline TZQBExprToken* FirstResult(TValidateDouble& Expr) {
  TZQBExprToken* root = Expr.Tokens();
  // Argument 2 of a query is its select list. An expression or statement root, and a null one, is
  // returned as it is.
  if (root != nullptr && root->TokenType == ttQUERY) return root->Argument(2)->Argument(0);
  return root;
}

}  // namespace zqbvalidatetest
