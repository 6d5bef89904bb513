// Test support of the local evaluator: a compiled expression that parses a
// script or a statement and validates it against one table t (a INTEGER,
// c VARCHAR(20)), trigger rows OldRow and NewRow of t, and a walker that
// runs the SET statements of a parsed tree the way a block runs them
// (evaluate the value, assign it to the target's value).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"
#include "platform/zqbpltext.h"

namespace zqbevaltest {

inline std::u16string U16(const std::string& S) { return zqbpl::Utf8ToUtf16(S); }
inline std::string U8(const std::u16string& S) { return zqbpl::Utf16ToUtf8(S); }

struct TTestColumn {
  const char16_t* Name;
  int32_t DataType;
  int32_t Length;
};
inline const std::vector<TTestColumn>& TableColumns() {
  static const std::vector<TTestColumn> columns = {{u"a", ZQB_DT_INTEGER, 0},
                                                   {u"c", ZQB_DT_CHAR, 20}};
  return columns;
}

class TScriptExpr : public TZQBCompiledExpr {
 public:
  explicit TScriptExpr(bool AsStatement = false) : FStatement(AsStatement) {}
  ~TScriptExpr() override { Clear(); }

  std::u16string LastMessage;

  TZQBTokenPtr Parse() override {
    FParser.Initialize(this);
    const TZQBParseOptions options{poAllowQueries, poAllowSchemaQualifier, poAllowTableQualifier,
                                   poAllowParameters, poAllowInto};
    return FStatement ? FParser.ParseStatement(options) : FParser.ParseScriptRoutine(options);
  }
  void ValidateTokens() override {
    FValidater.Initialize(this);
    try {
      FValidater.Validate();
    } catch (...) {
      FValidater.Initialize(this);
      FValidater.Unlock();
      throw;
    }
  }
  void Unlock() override {
    FValidater.Initialize(this);
    FValidater.Unlock();
  }
  void ExpressionError(const std::u16string& Message, int32_t Line, int32_t Column) override {
    LastMessage = Message;
    TZQBCompiledExpr::ExpressionError(Message, Line, Column);
  }
  void ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool) override {
    if (Kind == ttTABLEREF && EqualsIgnoreCase(Token->Name, u"t")) return;
    ExpressionError(u"The object " + Token->Name + u" does not exist", Token->Line, Token->Col);
  }
  // OldRow.x and NewRow.x of a trigger are the columns of t.
  void ResolveRowColumn(TZQBExprToken* Token) override {
    const bool oldRow = EqualsIgnoreCase(Token->SourceName, u"OldRow");
    if (!oldRow && !EqualsIgnoreCase(Token->SourceName, u"NewRow")) return;
    const TZQBExprToken* trigger = Token->UpperToken;
    while (trigger != nullptr && trigger->TokenType != ttTRIGGER) trigger = trigger->UpperToken;
    if (trigger == nullptr || trigger->Argument(1) == nullptr) return;
    const std::vector<TTestColumn>& columns = TableColumns();
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!EqualsIgnoreCase(columns[i].Name, Token->Name)) continue;
      Token->TokenType = ttROWCOLUMNREF;
      Token->TokenID = oldRow ? 0 : 1;
      Token->SourceToken = trigger->Argument(1)->Argument(Token->TokenID);
      Token->Position = static_cast<int32_t>(i);
      Token->SetDataType(columns[i].DataType);
      Token->SetLength(columns[i].Length);
    }
  }

 private:
  bool FStatement;
  TZQBExprParser FParser;
  TZQBExprValidater FValidater;
};

// Every node of the tree, parents first.
inline void CollectTokens(TZQBExprToken* Token, std::vector<TZQBExprToken*>& Found) {
  if (Token == nullptr) return;
  Found.push_back(Token);
  CollectTokens(Token->LeftToken(), Found);
  CollectTokens(Token->RightToken(), Found);
  for (int32_t i = 0; i < Token->NumArguments(); ++i) CollectTokens(Token->Argument(i), Found);
}

inline TZQBExprToken* FindToken(TZQBExprToken* Tree,
                                const std::function<bool(TZQBExprToken*)>& Match) {
  std::vector<TZQBExprToken*> all;
  CollectTokens(Tree, all);
  for (TZQBExprToken* t : all)
    if (Match(t)) return t;
  return nullptr;
}

inline TZQBExprToken* FindNamed(TZQBExprToken* Tree, TZQBTokenType Type,
                                const std::u16string& Name) {
  return FindToken(Tree, [&](TZQBExprToken* T) {
    return T->TokenType == Type && EqualsIgnoreCase(T->Name, Name);
  });
}

// Runs each SET of the tree in order: the value is evaluated and assigned to
// the target's value.
inline void RunSets(TZQBLocalExprEvaluator& Evaluator, TZQBExprToken* Tree) {
  std::vector<TZQBExprToken*> all;
  CollectTokens(Tree, all);
  for (TZQBExprToken* t : all) {
    if (t->TokenType != ttCONTROL || t->TokenOperator != toSET) continue;
    for (int32_t i = 0; i < t->NumArguments(); ++i) {
      TZQBExprToken* pair = t->Argument(i);
      Evaluator.Evaluate(pair->RightToken());
      Evaluator.CreateTokenValue(pair->LeftToken());
      pair->LeftToken()->Value->Assign(pair->RightToken()->Value.get());
    }
  }
}

inline std::string TextOf(TZQBValue* Value) {
  if (Value == nullptr) return "<none>";
  return Value->Null() ? "NULL" : U8(Value->AsString());
}

}  // namespace zqbevaltest
