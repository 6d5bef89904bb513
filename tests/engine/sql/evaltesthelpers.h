// Test doubles of the evaluator's surroundings: a row of named, typed
// columns that column references read (through reference values, as the
// session's evaluator binds them), a row-value value whose AnyNull looks at
// its elements, a stand-in of the validater that types a parsed tree, and
// helpers that parse, type and evaluate a text and give the result's text.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/sql/zqbeval.h"
#include "engine/values/zqbdatatype.h"
#include "tests/engine/sql/sqltesthelpers.h"
#include "tests/engine/values/zqbtestcolumns.h"

// A row of columns by upper-case name.
class TTestRow {
 public:
  TZQBContainedValue* Add(const std::string& Name, int32_t DataType, const char* Text,
                          int32_t SubType = 0, int32_t Scale = 0) {
    auto value = std::make_unique<TZQBContainedValue>(1);
    value->SetDataType(DataType);
    if (SubType != 0) value->SetSubType(SubType);
    if (Scale != 0) value->SetScale(Scale);
    if (Text == nullptr)
      value->SetNull(true);
    else
      value->SetAsString(U16(Text));
    TZQBContainedValue* raw = value.get();
    FColumns[U16(Name)] = std::move(value);
    return raw;
  }
  TZQBContainedValue* Find(const std::u16string& Name) const {
    auto it = FColumns.find(Name);
    return it == FColumns.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::u16string, std::unique_ptr<TZQBContainedValue>> FColumns;
};

// The value of a row-value token: NULL only when every element is; AnyNull
// when any is.
class TTestRowValueValue : public TZQBContainedValue {
 public:
  TTestRowValueValue(TZQBExprToken* Token) : TZQBContainedValue(1), FToken(Token) {}
  bool GetAnyNull() override {
    for (int32_t i = 0; i < FToken->NumArguments(); ++i) {
      TZQBExprToken* e = FToken->Argument(i);
      if (e != nullptr && e->Value != nullptr && e->Value->Null()) return true;
    }
    return false;
  }

 private:
  TZQBExprToken* FToken;
};

// The evaluator of the tests: column references read the row; COUNT is
// overridden to show that the function table reaches a derived override.
class TTestEvaluator : public TZQBExprEvaluator {
 public:
  explicit TTestEvaluator(TTestRow* Row) : TZQBExprEvaluator(1), FRow(Row) {}
  int32_t CountCalls = 0;
  int32_t CreatedValues = 0;

  void CreateTokenValue(TZQBExprToken* Token) override {
    if (Token->Value != nullptr) return;
    ++CreatedValues;
    if (Token->TokenType == ttCOLUMNREF) {
      TZQBContainedValue* column = FRow != nullptr ? FRow->Find(Token->Name) : nullptr;
      if (column == nullptr) throw EZQBPlainException(u"no such test column");
      Token->Value = std::make_unique<zqbtest::TValueReference>(column);
      return;
    }
    if (Token->TokenType == ttROWVALUE) {
      Token->Value = std::make_unique<TTestRowValueValue>(Token);
      return;
    }
    TZQBExprEvaluator::CreateTokenValue(Token);
  }
  // CONTAINS: the search text occurs in the column's text; CONTAINS ANY:
  // its first character does.
  void EvaluateContains(TZQBExprToken* Column, TZQBExprToken* Search,
                        TZQBExprToken* Result) override {
    Result->Value->SetAsBoolean(Column->Value->AsString().find(Search->Value->AsString()) !=
                                std::u16string::npos);
  }
  void EvaluateContainsAny(TZQBExprToken* Column, TZQBExprToken* Search,
                           TZQBExprToken* Result) override {
    const std::u16string s = Search->Value->AsString();
    Result->Value->SetAsBoolean(!s.empty() &&
                                Column->Value->AsString().find(s[0]) != std::u16string::npos);
  }
  void EvaluateCount(TZQBExprToken* Token) override {
    ++CountCalls;
    Token->Value->SetAsInteger(CountCalls);
  }

 private:
  TTestRow* FRow;
};

// ---- The validater's stand-in ------------------------------------------------

inline bool IsIntType(int32_t T) { return T >= ZQB_DT_SMALLINT && T <= ZQB_DT_BIGINT; }
inline bool IsNumType(int32_t T) { return T >= ZQB_DT_SMALLINT && T <= ZQB_DT_DECIMAL; }

inline void SetType(TZQBExprToken* T, int32_t DataType, int32_t SubType = 0, int32_t Scale = 0) {
  T->SetDataType(DataType);
  if (SubType != 0) T->SetSubType(SubType);
  if (Scale != 0) T->SetScale(Scale);
}

// Result type of + - * / MOD over the operand types.
inline void TypeArithmetic(TZQBExprToken* T) {
  TZQBExprToken* l = T->LeftToken();
  TZQBExprToken* r = T->RightToken();
  int32_t lt = l->DataType();
  int32_t rt = r->DataType();
  if (lt == 0) {
    SetType(T, rt, r->SubType(), r->Scale());
    return;
  }
  if (rt == 0) rt = lt;
  const TZQBTokenOperator op = T->TokenOperator;
  if (IsNumType(lt) && IsNumType(rt)) {
    int32_t result;
    if (op == toDIV) {
      if ((IsIntType(lt) && IsIntType(rt)) || lt == ZQB_DT_FLOAT || rt == ZQB_DT_FLOAT)
        result = ZQB_DT_FLOAT;
      else if (lt == ZQB_DT_DECIMAL && rt == ZQB_DT_FLOAT)
        result = ZQB_DT_FLOAT;
      else
        result = ZQB_DT_DECIMAL;
    } else if (lt == ZQB_DT_FLOAT || rt == ZQB_DT_FLOAT) {
      result = ZQB_DT_FLOAT;
    } else if (lt == ZQB_DT_DECIMAL || rt == ZQB_DT_DECIMAL) {
      result = ZQB_DT_DECIMAL;
    } else if (lt == ZQB_DT_BIGINT || rt == ZQB_DT_BIGINT) {
      result = ZQB_DT_BIGINT;
    } else {
      result = ZQB_DT_INTEGER;
    }
    SetType(T, result, 0, result == ZQB_DT_DECIMAL ? 4 : 0);
    return;
  }
  const int32_t ym = ZQB_DT_YEARMONTH_INTERVAL, dt = ZQB_DT_DAYTIME_INTERVAL;
  if (lt == ZQB_DT_DATE && op == toSUB && rt == ZQB_DT_DATE) return SetType(T, dt, ZQB_ST_DAY);
  if (lt == ZQB_DT_TIME && op == toSUB && rt == ZQB_DT_TIME) return SetType(T, dt, 120);
  if (lt == ZQB_DT_TIMESTAMP && op == toSUB && rt == ZQB_DT_TIMESTAMP) return SetType(T, dt, 248);
  if (lt == ZQB_DT_DATE && rt == dt) return SetType(T, ZQB_DT_TIMESTAMP);
  if (lt == dt && rt == ZQB_DT_DATE) return SetType(T, ZQB_DT_TIMESTAMP);
  if (lt == ym && rt == ZQB_DT_DATE) return SetType(T, ZQB_DT_DATE);
  if (lt == ZQB_DT_CHAR || lt == ZQB_DT_BYTES) return SetType(T, lt);
  SetType(T, lt, l->SubType(), l->Scale());
}

// The first argument from Start on (nil and untyped ones skipped) with a type.
inline TZQBExprToken* FirstTyped(TZQBExprToken* T, int32_t Start) {
  if (T == nullptr) return nullptr;
  for (int32_t i = Start; i < T->NumArguments(); ++i)
    if (T->Argument(i) != nullptr && T->Argument(i)->DataType() != 0) return T->Argument(i);
  return nullptr;
}

inline void CopyType(TZQBExprToken* T, const TZQBExprToken* From) {
  if (From != nullptr)
    SetType(T, From->DataType(), From->SubType(),
            From->DataType() == ZQB_DT_DECIMAL ? 4 : From->Scale());
}

// Result types of the functions whose type the parser does not preset.
inline void TypeFunction(TZQBExprToken* T) {
  switch (T->TokenOperator) {
    case toABS:
    case toROUND:
    case toTRUNCATE:
    case toNULLIF:
    case toRUNSUM:
    case toSUM:
    case toMIN:
    case toMAX:
      CopyType(T, T->Argument(0));
      break;
    case toAVG:  // the type of the running sum, else of the expression
      CopyType(T, T->NumArguments() > 1 ? T->Argument(1) : T->Argument(0));
      break;
    case toSTDDEV:
      SetType(T, ZQB_DT_FLOAT);
      break;
    case toCOUNT:
      SetType(T, ZQB_DT_INTEGER);
      break;
    case toIIF:
    case toIFNULL:
      CopyType(T, FirstTyped(T, 1));
      break;
    case toCOALESCE:
      CopyType(T, FirstTyped(T, 0));
      break;
    case toICASE:
      CopyType(T, FirstTyped(T->Argument(1), 0));
      break;
    case toCAST: {
      // From the data type token: its length (or precision) and scale.
      const TZQBExprToken* type = T->Argument(1);
      SetType(T, type->DataType(), type->SubType());
      if (type->NumArguments() > 0 && type->Argument(0) != nullptr &&
          (type->DataType() == ZQB_DT_CHAR || type->DataType() == ZQB_DT_BYTES))
        T->SetLength(std::stoi(U8(type->Argument(0)->TokenConstant)));
      if (type->DataType() == ZQB_DT_DECIMAL)
        T->SetScale(type->NumArguments() > 1 && type->Argument(1) != nullptr
                        ? std::stoi(U8(type->Argument(1)->TokenConstant))
                        : 0);
      break;
    }
    default:
      break;
  }
}

// Types a tree bottom-up: columns from the row, operators by their operands,
// functions by TypeFunction where the parser preset no type.
inline void TypeTree(TZQBExprToken* T, TTestRow* Row) {
  if (T == nullptr) return;
  TypeTree(T->LeftToken(), Row);
  TypeTree(T->RightToken(), Row);
  for (int32_t i = 0; i < T->NumArguments(); ++i) TypeTree(T->Argument(i), Row);
  switch (T->TokenType) {
    case ttCOLUMNREF:
      if (Row != nullptr && Row->Find(T->Name) != nullptr) {
        TZQBContainedValue* c = Row->Find(T->Name);
        SetType(T, c->DataType(), c->SubType(), c->Scale());
      }
      break;
    case ttFUNCREF:
      if (T->DataType() == 0 || T->TokenOperator == toROUND || T->TokenOperator == toTRUNCATE)
        TypeFunction(T);
      break;
    case ttBINARY:
    case ttUNARY:
      switch (T->TokenOperator) {
        case toADD:
        case toSUB:
        case toMUL:
        case toDIV:
        case toMOD:
          TypeArithmetic(T);
          break;
        case toNEGATE:
          SetType(T, T->LeftToken()->DataType(), T->LeftToken()->SubType(),
                  T->LeftToken()->Scale());
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

// ---- Parsing, building and evaluating -----------------------------------------

inline TZQBTokenPtr ParseTyped(const std::string& Text, TTestRow* Row) {
  TZQBExprParser parser;
  const TZQBParseOptions options{poAllowRowValues, poAllowParameters, poAllowContains,
                                 poAllowAggregates};
  TTestExpr expr(&parser, options);
  expr.SetExpression(U16(Text));
  parser.Initialize(&expr);
  TZQBTokenPtr tree = parser.ParseExpr(options);
  TypeTree(tree.get(), Row);
  return tree;
}

// A function reference of the given result type over Args (nil allowed).
inline TZQBTokenPtr Fn(TZQBTokenOperator Op, int32_t DataType, std::vector<TZQBExprToken*> Args,
                       int32_t SubType = 0, int32_t Scale = 0) {
  TZQBTokenPtr node(new TZQBExprToken());
  node->TokenType = ttFUNCREF;
  node->TokenOperator = Op;
  SetType(node.get(), DataType, SubType, Scale);
  for (TZQBExprToken* a : Args) node->AddArgument(a);
  return node;
}

// A parsed and typed operand for Fn.
inline TZQBExprToken* P(const std::string& Text, TTestRow* Row = nullptr) {
  return ParseTyped(Text, Row).release();
}

// A plain container node (CASE lists, CAST clauses).
inline TZQBExprToken* Node(std::vector<TZQBExprToken*> Args, TZQBTokenOperator Op = toNONE) {
  auto* node = new TZQBExprToken();
  node->TokenType = ttCLAUSE;
  node->TokenOperator = Op;
  for (TZQBExprToken* a : Args) node->AddArgument(a);
  return node;
}

// The result as text: "NULL", the value's text, or "!<code>" for an error.
inline std::string Outcome(TZQBExprEvaluator& Evaluator, TZQBExprToken* Tree) {
  try {
    Evaluator.Evaluate(Tree);
    TZQBValue* v = Tree->Value.get();
    if (v->Null()) return "NULL";
    return U8(v->AsString());
  } catch (const EZQBException& e) {
    return "!" + std::to_string(e.ErrorCode());
  }
}

// The test row shared by the case tables.
inline void FillStandardRow(TTestRow& Row) {
  Row.Add("I", ZQB_DT_INTEGER, "7");
  Row.Add("Z", ZQB_DT_INTEGER, "0");
  Row.Add("N", ZQB_DT_INTEGER, nullptr);
  Row.Add("NB", ZQB_DT_BOOLEAN, nullptr);
  Row.Add("S", ZQB_DT_CHAR, "abc");
  Row.Add("B", ZQB_DT_BIGINT, "9223372036854775807");
  Row.Add("SI", ZQB_DT_SMALLINT, "32767");
  Row.Add("F", ZQB_DT_FLOAT, "2.5");
  Row.Add("D15", ZQB_DT_DECIMAL, "1.5", 0, 4);
  Row.Add("D1000", ZQB_DT_DECIMAL, "10.00", 0, 4);
  Row.Add("DA", ZQB_DT_DECIMAL, "0.0001", 0, 4);
  Row.Add("DB", ZQB_DT_DECIMAL, "0.5", 0, 4);
  Row.Add("DC", ZQB_DT_DECIMAL, "0.0003", 0, 4);
  Row.Add("DE", ZQB_DT_DECIMAL, "0.0512", 0, 4);
  Row.Add("DN", ZQB_DT_DECIMAL, "-1.25", 0, 4);
  Row.Add("DZ", ZQB_DT_DECIMAL, "0", 0, 4);
}
