// Expression grammar: ParseExpr and the levels below it, lowest first
//   OR; AND; NOT; one comparison or predicate; + - ||; * / MOD; sign; primary
// (a NOT right after a sign opens a NOT level again, over a comparison)
// plus the column reference and user-defined function call a bare or quoted
// name becomes. Binary levels are left-associative. Every level holds its
// partial tree in a TZQBTokenPtr, so a syntax error frees what was built.
// Node positions are stamped by CreateToken at the token that is current
// when the node is made (see engine/sql/README.md, Positions).
#include "engine/foundation/zqbconv.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "engine/values/zqbdatatype.h"

namespace {

// The options of operands right of an operator: the wildcard "*" is allowed
// only as a whole operand on the far left.
TZQBParseOptions RightOptions(TZQBParseOptions O) { return O - poAllowAllColumns; }

// The type of an integer literal: INTEGER, BIGINT, FLOAT, or 0 when the text
// is no number (the readers never raise).
int32_t IntegerLiteralType(const std::u16string& Text) {
  if (IsIntegerText(Text, true)) return ZQB_DT_INTEGER;
  if (IsLargeIntText(Text)) return ZQB_DT_BIGINT;
  if (IsFloatText(Text)) return ZQB_DT_FLOAT;
  return ZQB_DT_NONE;
}

// A sign in front of a constant. A constant that already starts with "-"
// loses it (-(-5) is 5), so the text stays a readable number; an integer
// whose unsigned text no longer fits its type moves to the next wider one.
// A sign is folded only into a literal whose text reads back with it: a
// number or an interval. Before a text, bytes, date, time or Boolean literal
// it stays an operator over the literal (whose type the validater refuses),
// since '-abc' would be another literal, not the negation of 'abc'.
bool IsSignedConstantType(int32_t DataType) {
  switch (DataType) {
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
    case ZQB_DT_FLOAT:
    case ZQB_DT_DECIMAL:
    case ZQB_DT_YEARMONTH_INTERVAL:
    case ZQB_DT_DAYTIME_INTERVAL:
      return true;
    default:
      return false;
  }
}

void NegateConstant(TZQBExprToken& Constant) {
  std::u16string& text = Constant.TokenConstant;
  if (text.empty() || text[0] != u'-') {
    text.insert(text.begin(), u'-');
    return;
  }
  text.erase(0, 1);
  if (Constant.DataType() == ZQB_DT_INTEGER && !IsIntegerText(text, true))
    Constant.SetDataType(IsLargeIntText(text) ? ZQB_DT_BIGINT : ZQB_DT_FLOAT);
  else if (Constant.DataType() == ZQB_DT_BIGINT && !IsLargeIntText(text))
    Constant.SetDataType(ZQB_DT_FLOAT);
}

}  // namespace

TZQBTokenPtr TZQBExprParser::ParseExpr(TZQBParseOptions ParseOptions) {
  const uint64_t madeBefore = ZQBNodesMadeByThread();
  TZQBTokenPtr tree = ParseOrExpr(ParseOptions);
  if (FToken != ZQB_TOKEN_END) ExpectedError(u"end of expression");
  CheckNewTreeDepth(tree.get(), madeBefore);
  return tree;
}

TZQBTokenPtr TZQBExprParser::ParseOrExpr(TZQBParseOptions O) {
  // A value of a VALUES row, an argument: the constant's primary alone.
  if (LiteralEndsExpression()) return ParsePrimary(O);
  TZQBTokenPtr left = ParseAndExpr(O);
  int32_t chain = 0;
  while (TokenIsKeyword(u"OR")) {
    CheckNotWildcard(left.get());
    CountChainOperator(chain);
    NextToken();
    TZQBTokenPtr node = CreateToken(ttBINARY, toOR);
    node->SetDataType(ZQB_DT_BOOLEAN);
    node->SetLeftToken(left.release());
    node->SetRightToken(ParseAndExpr(RightOptions(O)).release());
    left = std::move(node);
  }
  return left;
}

TZQBTokenPtr TZQBExprParser::ParseAndExpr(TZQBParseOptions O) {
  TZQBTokenPtr left = ParseNotExpr(O);
  int32_t chain = 0;
  while (TokenIsKeyword(u"AND")) {
    CheckNotWildcard(left.get());
    CountChainOperator(chain);
    NextToken();
    TZQBTokenPtr node = CreateToken(ttBINARY, toAND);
    node->SetDataType(ZQB_DT_BOOLEAN);
    node->SetLeftToken(left.release());
    node->SetRightToken(ParseNotExpr(RightOptions(O)).release());
    left = std::move(node);
  }
  return left;
}

TZQBTokenPtr TZQBExprParser::ParseNotExpr(TZQBParseOptions O) {
  if (!AcceptKeyword(u"NOT")) return ParseCompareExpr(O);
  TZQBTokenPtr node = CreateToken(ttUNARY, toNOT);
  node->SetDataType(ZQB_DT_BOOLEAN);
  node->SetLeftToken(ParseCompareExpr(RightOptions(O)).release());
  return node;
}

TZQBTokenPtr TZQBExprParser::ParseCompareExpr(TZQBParseOptions O) {
  // Comparisons and predicates are read in frames of their own: nesting
  // passes through this level, whose frame therefore stays small.
  TZQBTokenPtr left = ParseAddExpr(O);
  if (TokenIsChar(u'=') || TokenIsChar(u'<') || TokenIsChar(u'>'))
    return ParseComparison(std::move(left), O);
  return ParsePredicate(std::move(left), O);
}

TZQBTokenPtr TZQBExprParser::ParseComparison(TZQBTokenPtr Left, TZQBParseOptions O) {
  TZQBTokenPtr left = std::move(Left);
  const TZQBParseOptions O2 = RightOptions(O);
  // "=", "<", ">" and their pairs. The node is stamped at the second
  // character of a pair, else at the right operand.
  {
    CheckNotWildcard(left.get());
    const char16_t first = FToken;
    NextToken();
    TZQBTokenOperator op = toEQ;
    bool pair = false;
    if (first == u'<') {
      op = toLT;
      if (TokenIsChar(u'>')) {
        op = toNE;
        pair = true;
      } else if (TokenIsChar(u'=')) {
        op = toLE;
        pair = true;
      }
    } else if (first == u'>') {
      op = toGT;
      if (TokenIsChar(u'<')) {
        op = toNE;
        pair = true;
      } else if (TokenIsChar(u'=')) {
        op = toGE;
        pair = true;
      }
    }
    TZQBTokenPtr node = CreateToken(ttBINARY, op);
    node->SetDataType(ZQB_DT_BOOLEAN);
    node->SetLeftToken(left.release());
    if (pair) NextToken();
    node->SetRightToken(ParseAddExpr(O2).release());
    return node;
  }
}

TZQBTokenPtr TZQBExprParser::ParsePredicate(TZQBTokenPtr Left, TZQBParseOptions O) {
  TZQBTokenPtr left = std::move(Left);
  const TZQBParseOptions O2 = RightOptions(O);
  // A predicate node over left, stamped at the current token.
  auto predicate = [&](TZQBTokenOperator Op) {
    TZQBTokenPtr node = CreateToken(ttEXTBINARY, Op);
    node->SetDataType(ZQB_DT_BOOLEAN);
    node->AddArgument(left.release());
    return node;
  };
  auto betweenTail = [&](TZQBExprToken* Node) {
    Node->AddArgument(ParseAddExpr(O2).release());
    ExpectKeyword(u"AND");
    Node->AddArgument(ParseAddExpr(O2).release());
  };
  auto likeTail = [&](TZQBExprToken* Node) {
    Node->AddArgument(ParseAddExpr(O2).release());
    if (AcceptKeyword(u"ESCAPE")) Node->AddArgument(ParsePrimary(O2).release());
  };
  auto inTail = [&](TZQBExprToken* Node) {
    ExpectChar(u'(');
    if (!TokenIsChar(u')')) {
      do {
        Node->AddArgument(ParseAddExpr(O2).release());
      } while (AcceptChar(u','));
    }
    ExpectChar(u')');
  };

  if (TokenIsKeyword(u"NOT")) {
    if (O.Contains(poCheckForNotNull) && NextTokenIsKeyword(u"NULL")) return left;
    CheckNotWildcard(left.get());
    NextToken();
    if (TokenIsKeyword(u"BETWEEN")) {
      TZQBTokenPtr node = predicate(toNOTBETWEEN);
      NextToken();
      betweenTail(node.get());
      return node;
    }
    if (TokenIsKeyword(u"LIKE")) {
      TZQBTokenPtr node = predicate(toNOTLIKE);
      NextToken();
      likeTail(node.get());
      return node;
    }
    if (TokenIsKeyword(u"IN")) {
      TZQBTokenPtr node = predicate(toNOTIN);
      NextToken();
      inTail(node.get());
      return node;
    }
    ExpectedError(u"BETWEEN, LIKE, IN");
  }

  if (TokenIsKeyword(u"LIKE")) {
    CheckNotWildcard(left.get());
    NextToken();
    TZQBTokenPtr node = predicate(toLIKE);
    likeTail(node.get());
    return node;
  }
  if (TokenIsKeyword(u"BETWEEN")) {
    CheckNotWildcard(left.get());
    NextToken();
    TZQBTokenPtr node = predicate(toBETWEEN);
    betweenTail(node.get());
    return node;
  }
  if (TokenIsKeyword(u"IN")) {
    CheckNotWildcard(left.get());
    NextToken();
    TZQBTokenPtr node = predicate(toIN);
    inTail(node.get());
    return node;
  }

  if (TokenIsKeyword(u"IS")) {
    CheckNotWildcard(left.get());
    NextToken();
    TZQBTokenOperator op = toISNULL;
    if (AcceptKeyword(u"NULL")) {
      op = toISNULL;
    } else if (AcceptKeyword(u"NOT")) {
      if (!AcceptKeyword(u"NULL")) ExpectedError(u"NULL");
      op = toISNOTNULL;
    } else {
      ExpectedError(u"NULL, NOT");
    }
    TZQBTokenPtr node = predicate(op);
    TZQBTokenPtr null = CreateToken(ttCONST, toNONE);
    null->TokenConstant = u"NULL";
    node->AddArgument(null.release());
    return node;
  }

  const bool contains = TokenIsKeyword(u"CONTAINS");
  if (contains || TokenIsKeyword(u"DOES")) {
    if (!O.Contains(poAllowContains))
      InvalidError(u"CONTAINS and DOES NOT CONTAIN operators not allowed");
    CheckNotWildcard(left.get());
    NextToken();
    if (!contains) {
      ExpectKeyword(u"NOT");
      ExpectKeyword(u"CONTAIN");
    }
    TZQBTokenPtr node = predicate(contains ? toCONTAINS : toNOTCONTAINS);
    if (AcceptKeyword(u"ANY")) node->TokenOperator = contains ? toCONTAINSANY : toNOTCONTAINSANY;
    node->AddArgument(ParsePrimary(O2).release());
    return node;
  }

  return left;
}

TZQBTokenPtr TZQBExprParser::ParseAddExpr(TZQBParseOptions O) {
  TZQBTokenPtr left = ParseMulExpr(O);
  int32_t chain = 0;
  while (true) {
    TZQBTokenOperator op;
    if (TokenIsChar(u'+'))
      op = toADD;
    else if (TokenIsChar(u'-'))
      op = toSUB;
    else if (TokenIsChar(u'|'))
      op = toADD;  // "||" is the same operator as +
    else
      break;
    CheckNotWildcard(left.get());
    CountChainOperator(chain);
    const bool concat = TokenIsChar(u'|');
    NextToken();
    TZQBTokenPtr node = CreateToken(ttBINARY, op);
    node->SetDataType(left->DataType());
    node->SetLeftToken(left.release());
    if (concat) ExpectChar(u'|');
    node->SetRightToken(ParseMulExpr(RightOptions(O)).release());
    left = std::move(node);
  }
  return left;
}

TZQBTokenPtr TZQBExprParser::ParseMulExpr(TZQBParseOptions O) {
  TZQBTokenPtr left = ParseUnaryExpr(O);
  int32_t chain = 0;
  while (true) {
    TZQBTokenOperator op;
    if (TokenIsChar(u'*'))
      op = toMUL;
    else if (TokenIsChar(u'/'))
      op = toDIV;
    else if (TokenIsKeyword(u"MOD"))
      op = toMOD;
    else
      break;
    CheckNotWildcard(left.get());
    CountChainOperator(chain);
    NextToken();
    TZQBTokenPtr node = CreateToken(ttBINARY, op);
    node->SetDataType(left->DataType());
    node->SetLeftToken(left.release());
    node->SetRightToken(ParseUnaryExpr(RightOptions(O)).release());
    left = std::move(node);
  }
  return left;
}

TZQBTokenPtr TZQBExprParser::ParseUnaryExpr(TZQBParseOptions O) {
  const bool plus = AcceptChar(u'+');
  if (!plus && !AcceptChar(u'-')) return ParsePrimary(O);
  // The sign's operand is a primary, except that NOT right after a sign is
  // the operator over a comparison, as at the NOT level (+NOT (b IS NULL) is
  // NOT (b IS NULL)), never the name of a column or a function. That path
  // bypasses the primary, so it counts a nesting level of its own.
  TZQBTokenPtr operand;
  if (TokenIsKeyword(u"NOT")) {
    const TNestingLevel level(*this);
    operand = ParseNotExpr(RightOptions(O));
  } else {
    operand = ParsePrimary(RightOptions(O));
  }
  if (plus) return operand;
  if (operand->TokenType == ttCONST && IsSignedConstantType(operand->DataType())) {
    NegateConstant(*operand);
    return operand;
  }
  TZQBTokenPtr node = CreateToken(ttUNARY, toNEGATE);
  node->SetLeftToken(operand.release());
  return node;
}

bool TZQBExprParser::ParseIntervalUnit(int32_t& DataType, int32_t& SubType) {
  if (AcceptKeyword(u"YEAR")) {
    DataType = ZQB_DT_YEARMONTH_INTERVAL;
    SubType = ZQB_ST_YEAR;
    if (AcceptKeyword(u"TO")) {
      ExpectKeyword(u"MONTH");
      SubType = ZQB_ST_YEAR_TO_MONTH;
    }
    return true;
  }
  if (AcceptKeyword(u"MONTH")) {
    DataType = ZQB_DT_YEARMONTH_INTERVAL;
    SubType = ZQB_ST_MONTH;
    return true;
  }
  // Day-time units: the leading unit and the units allowed after TO.
  struct TUnit {
    const char16_t* Name;
    int32_t Bit;
  };
  static const TUnit units[] = {{u"DAY", ZQB_ST_DAY},
                                {u"HOUR", ZQB_ST_HOUR},
                                {u"MINUTE", ZQB_ST_MINUTE},
                                {u"SECOND", ZQB_ST_SECOND},
                                {u"MSECOND", ZQB_ST_MSECOND}};
  constexpr int32_t count = 5;
  for (int32_t lead = 0; lead < count; ++lead) {
    if (!AcceptKeyword(units[lead].Name)) continue;
    DataType = ZQB_DT_DAYTIME_INTERVAL;
    SubType = units[lead].Bit;
    if (lead + 1 < count && AcceptKeyword(u"TO")) {
      int32_t trail = lead + 1;
      while (trail < count && !TokenIsKeyword(units[trail].Name)) ++trail;
      if (trail == count) {
        std::u16string expected;
        for (int32_t k = lead + 1; k < count; ++k) AppendListItem(expected, units[k].Name);
        ExpectedError(expected);
      }
      NextToken();
      // Every unit from the leading to the trailing one.
      for (int32_t k = lead + 1; k <= trail; ++k) SubType |= units[k].Bit;
    }
    return true;
  }
  return false;
}

TZQBTokenPtr TZQBExprParser::ParsePrimary(TZQBParseOptions O) {
  // Every nesting of expressions passes through here (parentheses, function
  // arguments, sub-queries, CASE). The cases are read in frames of their
  // own, so that the frames on the way down stay small.
  const TNestingLevel level(*this);
  if (FToken == ZQB_TOKEN_NAME) {
    TZQBTokenPtr constant = ParseNameConstant();
    if (constant != nullptr) return constant;
    return ParseNamePrimary(O);
  }
  if (FToken == u'(') return ParseParenthesized(O);
  return ParseLiteral(O);
}

TZQBTokenPtr TZQBExprParser::ParseNameConstant() {
  if (TokenIsKeyword(u"TRUE") || TokenIsKeyword(u"FALSE")) {
    TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
    node->SetDataType(ZQB_DT_BOOLEAN);
    node->TokenConstant = GetTokenText();
    NextToken();
    return node;
  }
  if (TokenIsKeyword(u"NULL")) {
    TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
    node->TokenConstant = GetTokenText();
    NextToken();
    return node;
  }
  if (TokenIsKeyword(u"NAN")) {
    TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
    node->SetDataType(ZQB_DT_FLOAT);
    node->TokenConstant = GetTokenText();
    NextToken();
    return node;
  }
  struct TDateWord {
    const char16_t* Word;
    int32_t DataType;
    const char16_t* Expected;
  };
  static const TDateWord dateWords[] = {
      {u"DATE", ZQB_DT_DATE, u"date constant"},
      {u"TIME", ZQB_DT_TIME, u"time constant"},
      {u"TIMESTAMP", ZQB_DT_TIMESTAMP, u"timestamp constant"}};
  for (const TDateWord& w : dateWords) {
    if (!TokenIsKeyword(w.Word)) continue;
    TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
    node->SetDataType(w.DataType);
    NextToken();
    if (!TokenIsString()) ExpectedError(w.Expected);
    node->TokenConstant = GetTokenValue();
    node->SetLength(static_cast<int32_t>(node->TokenConstant.size()));
    NextToken();
    return node;
  }
  if (TokenIsKeyword(u"INTERVAL")) {
    TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
    NextToken();
    if (!TokenIsString()) ExpectedError(u"interval constant");
    node->TokenConstant = GetTokenValue();
    NextToken();
    int32_t dataType = 0;
    int32_t subType = 0;
    if (!ParseIntervalUnit(dataType, subType))
      ExpectedError(u"YEAR, MONTH, DAY, HOUR, MINUTE, SECOND, MSECOND");
    node->SetDataType(dataType);
    node->SetSubType(subType);
    return node;
  }
  return nullptr;
}

TZQBTokenPtr TZQBExprParser::ParseNamePrimary(TZQBParseOptions O) {
  if (TokenIsKeyword(u"SELECT") || TokenIsKeyword(u"TABLE")) {
    if (!O.Contains(poAllowQueries)) InvalidError(u"query expression not allowed");
    TZQBParseOptions queryOptions = O - poAllowInto;
    if (O.Contains(poAllowQueryParameters)) queryOptions = queryOptions + poAllowParameters;
    BeginLiteral();
    TZQBTokenPtr query = ParseQuery(queryOptions);
    query->TokenConstant = EndLiteral();
    return query;
  }
  const TZQBTokenOperator function = FindFunctionKeyword();
  if (function != toNONE) {
    const TZQBParseRoutine routine = FunctionRoutine(function);
    if (routine == nullptr) NotYetParsed(u"built-in function");
    return (this->*routine)(O);
  }
  return ParseUDFOrColumnRef(O);
}

TZQBTokenPtr TZQBExprParser::ParseParenthesized(TZQBParseOptions O) {
  NextToken();
  TZQBParseOptions inner = O - poAllowAllColumns - poForceRowValues;
  if (!TokenIsChar(u'(')) inner = inner - poAllowRowValues;
  TZQBTokenPtr node = ParseOrExpr(inner);
  node->Parentheses = true;
  if (TokenIsChar(u',') || O.Contains(poForceRowValues)) {
    if (!O.Contains(poAllowRowValues)) InvalidError(u"row values not allowed");
    TZQBTokenPtr row = CreateToken(ttROWVALUE, toNONE);
    row->AssignPos(node.get());
    node->Parentheses = false;
    row->AddArgument(node.release());
    const TZQBParseOptions element =
        O - poAllowAllColumns - poAllowRowValues - poForceRowValues;
    while (AcceptChar(u',')) row->AddArgument(ParseOrExpr(element).release());
    node = std::move(row);
  }
  ExpectChar(u')');
  if (node->TokenType != ttROWVALUE && node->TokenOperator == toSUB) {
    int32_t dataType = 0;
    int32_t subType = 0;
    if (ParseIntervalUnit(dataType, subType)) {
      node->TokenOperator = toSUBINTERVAL;
      node->SetDataType(dataType);
      node->SetSubType(subType);
    }
  }
  return node;
}

TZQBTokenPtr TZQBExprParser::ParseLiteral(TZQBParseOptions O) {
  switch (FToken) {
    case ZQB_TOKEN_STRING: {
      TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
      node->SetDataType(ZQB_DT_CHAR);
      node->TokenConstant = GetTokenValue();
      node->SetLength(static_cast<int32_t>(node->TokenConstant.size()));
      NextToken();
      return node;
    }

    case ZQB_TOKEN_QUOTED_NAME:
      // A quoted name calls a user-defined function as a bare one does:
      // that is how a function whose name is no plain identifier (or is a
      // keyword) is called.
      return ParseUDFOrColumnRef(O);

    case ZQB_TOKEN_CHAR_CODE: {
      const std::u16string text = GetTokenText();
      char16_t code = 0;
      if (!IsCharCodeText(text) || !TryTextToCharCode(text, code))
        ExpectedError(u"character constant");
      TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
      node->SetDataType(ZQB_DT_CHAR);
      node->SetLength(1);
      node->TokenConstant = std::u16string(1, code);
      NextToken();
      return node;
    }

    case ZQB_TOKEN_INTEGER:
    case ZQB_TOKEN_NUMBER: {
      const std::u16string text = GetTokenText();
      const int32_t dataType = FToken == ZQB_TOKEN_INTEGER ? IntegerLiteralType(text)
                               : IsFloatText(text)          ? ZQB_DT_FLOAT
                                                            : ZQB_DT_NONE;
      if (dataType == ZQB_DT_NONE) ExpectedError(u"numeric constant");
      TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
      node->SetDataType(dataType);
      node->TokenConstant = text;
      NextToken();
      return node;
    }

    case ZQB_TOKEN_BINARY: {
      const std::u16string text = GetTokenText();
      TZQBTokenPtr node = CreateToken(ttCONST, toNONE);
      node->SetDataType(ZQB_DT_BYTES);
      node->TokenConstant = text.size() >= 2 ? text.substr(1, text.size() - 2) : std::u16string();
      node->SetLength(static_cast<int32_t>(node->TokenConstant.size()) / 2);
      NextToken();
      return node;
    }

    case u'*': {
      if (!O.Contains(poAllowAllColumns)) InvalidError(u"columns wildcard (*) not allowed");
      TZQBTokenPtr node = CreateToken(ttCOLUMNREF, toNONE);
      node->Name = u"*";
      node->SetNumArguments(2);
      NextToken();
      return node;
    }

    case u'?': {
      if (!O.Contains(poAllowParameters)) InvalidError(u"dynamic parameter references not allowed");
      TZQBTokenPtr node = CreateToken(ttDYNPARAMREF, toNONE);
      NextToken();
      return node;
    }

    default:
      ExpectedError(u"expression");
  }
}

void TZQBExprParser::CheckNotWildcard(const TZQBExprToken* Token) {
  if (Token != nullptr && Token->TokenType == ttCOLUMNREF && Token->Name == u"*")
    InvalidError(u"columns wildcard (*) not allowed");
}

TZQBTokenPtr TZQBExprParser::ParseUDFOrColumnRef(TZQBParseOptions O) {
  if (!NextTokenIsChar(u'(')) return ParseColumnRef(O);
  if (O.Contains(poNoUDFs)) InvalidError(u"user-defined function references not allowed");
  TZQBTokenPtr node = CreateToken(ttFUNCREF, toUDF);
  node->Name = GetTokenValue();
  NextToken();  // the name
  NextToken();  // "("
  if (!TokenIsChar(u')')) {
    do {
      node->AddArgument(ParseOrExpr(O - poAllowAllColumns).release());
    } while (AcceptChar(u','));
  }
  ExpectChar(u')');
  return node;
}

TZQBTokenPtr TZQBExprParser::ParseColumnRef(TZQBParseOptions O) {
  if (!TokenIsName()) ExpectedError(u"column name");
  TZQBTokenPtr node = CreateToken(ttCOLUMNREF, toNONE);
  node->Name = GetTokenValue();
  NextToken();
  if (TokenIsChar(u'.')) {
    if (O.Contains(poAllowTableQualifier))
      node->SourceName = node->Name;
    else if (FExpr == nullptr || !FExpr->TableQualifierAllowed())
      InvalidError(u"table qualifier not allowed");
    node->Name.clear();
    NextToken();
    if (TokenIsName()) {
      node->Name = GetTokenValue();
      NextToken();
    } else if (TokenIsChar(u'*')) {
      if (!O.Contains(poAllowAllColumns) || NextTokenIsChar(u'['))
        InvalidError(u"columns wildcard (*) not allowed");
      node->Name = u"*";
      NextToken();
    } else {
      ExpectedError(u"column name");
    }
  }
  if (AcceptChar(u'[')) {
    TZQBTokenPtr clause = CreateToken(ttCLAUSE, toNONE);
    TZQBExprToken* index = clause.get();
    node->AddArgument(clause.release());
    index->AddArgument(ParseAddExpr(O - poAllowAllColumns).release());
    ExpectChar(u']');
  } else {
    node->AddArgument(nullptr);
  }
  ParseCollateAndDirection(node.get(), O);
  return node;
}
