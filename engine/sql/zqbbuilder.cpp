// The SQL text builder. Every operation appends to one buffer; the only
// texts made on the side are the formatted plan annotations. Positional
// arguments are read through Arg, which answers nil past the end, so that a
// tree with fewer arguments than the grammar gives (a hand-made or rewritten
// one) loses its absent parts instead of reading out of range. Recursion
// follows the tree, whose depth the parser bounds. See engine/sql/README.md,
// Builder.
#include "engine/sql/zqbbuilder.h"

#include <algorithm>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"

namespace {

// Query argument positions.
constexpr int32_t kSetOperationArg = 1;
constexpr int32_t kSelectListArg = 2;
// Shares position 2 with the select list. An INSERT or UPDATE query keeps its columns where a
// SELECT keeps its list, so the position can be read only once the kind of statement is known.
constexpr int32_t kColumnListArg = 2;   // INSERT columns, UPDATE targets
constexpr int32_t kValueListArg = 3;    // INSERT rows, UPDATE values
constexpr int32_t kSourceQueryArg = 4;  // INSERT … SELECT
constexpr int32_t kIntoArg = 5;
constexpr int32_t kFromArg = 6;
constexpr int32_t kWhereArg = 7;
constexpr int32_t kGroupByArg = 8;
constexpr int32_t kHavingArg = 9;
constexpr int32_t kNextQueryArg = 10;
constexpr int32_t kOrderByArg = 11;
// From here to the end each argument is a clause of its own, told apart by its operator in
// BuildExtraClause and not by its position.
constexpr int32_t kFirstExtraArg = 12;
// FROM item arguments.
constexpr int32_t kItemQueryArg = 0;
// Conditions held under a FROM item. BuildWhereClause writes them back into the WHERE text ahead
// of those still under the WHERE argument.
constexpr int32_t kItemConditionsArg = 1;
// The joins that start from this item. Each names the item it brings in through TargetToken.
constexpr int32_t kItemJoinsArg = 2;

// Counts a nil list as empty, so that loops over an optional clause need no check of their own.
int32_t ArgCount(const TZQBExprToken* Token) {
  return Token == nullptr ? 0 : Token->NumArguments();
}

bool IsWildcard(const TZQBExprToken* Token) { return Token->Name == u"*"; }

// These are the functions whose TokenID BuildFunction reads as DISTINCT and ORDERED marks. An
// operator added here is also written with argument 0 alone.
bool IsAggregate(TZQBTokenOperator Op) {
  switch (Op) {
    case toAVG:
    case toCOUNT:
    case toLIST:
    case toMAX:
    case toMIN:
    case toRUNSUM:
    case toSTDDEV:
    case toSUM:
    case toSUMSQUARE:
      return true;
    default:
      return false;
  }
}

// The binary operators that BuildBinary follows with a plan annotation. Arithmetic operators get
// none.
bool IsComparison(TZQBTokenOperator Op) {
  return Op == toEQ || Op == toGE || Op == toGT || Op == toLE || Op == toLT || Op == toNE;
}

// Serves as a test as well as a table: a non-nil answer makes FunctionKeyword write EXTRACT and
// makes BuildFunction put the part before the operand. An operator added here therefore needs no
// case in FunctionKeyword.
const char16_t* ExtractPart(TZQBTokenOperator Op) {
  switch (Op) {
    case toEXTRACTDAY: return u"DAY";
    case toEXTRACTDAYOFWEEK: return u"DAYOFWEEK";
    case toEXTRACTDAYOFYEAR: return u"DAYOFYEAR";
    case toEXTRACTHOUR: return u"HOUR";
    case toEXTRACTMINUTE: return u"MINUTE";
    case toEXTRACTMONTH: return u"MONTH";
    case toEXTRACTMSECOND: return u"MSECOND";
    case toEXTRACTSECOND: return u"SECOND";
    case toEXTRACTWEEK: return u"WEEK";
    case toEXTRACTYEAR: return u"YEAR";
    default: return nullptr;
  }
}

// Like ExtractPart, nil means that the operator is not of this family. FunctionKeyword and
// BuildFunction both rely on that.
const char16_t* TrimPart(TZQBTokenOperator Op) {
  switch (Op) {
    case toTRIMBOTH: return u"BOTH";
    case toTRIMLEADING: return u"LEADING";
    case toTRIMTRAILING: return u"TRAILING";
    default: return nullptr;
  }
}

const char16_t* SetOperationText(TZQBTokenOperator Op) {
  switch (Op) {
    case toUNION: return u"UNION";
    case toUNIONALL: return u"UNION ALL";
    case toEXCEPT: return u"EXCEPT";
    case toEXCEPTALL: return u"EXCEPT ALL";
    case toINTERSECT: return u"INTERSECT";
    case toINTERSECTALL: return u"INTERSECT ALL";
    default: return nullptr;
  }
}

// A cross join answers nil on purpose: BuildFromClause writes no join words for it and lists its
// target after a comma instead.
const char16_t* JoinText(TZQBTokenOperator Op) {
  switch (Op) {
    case toINNERJOIN: return u"INNER JOIN";
    case toLEFTOUTERJOIN: return u"LEFT OUTER JOIN";
    case toRIGHTOUTERJOIN: return u"RIGHT OUTER JOIN";
    default: return nullptr;
  }
}

// Precedence levels of the expression grammar, lowest first: the level a
// node is read at, and the least level an operand position reads without
// parentheses (an operand below it is written in parentheses).
constexpr int32_t kOrLevel = 1;
// The numbers matter only by their order. In (a OR b) AND c the OR node has level 1 and the AND
// asks for at least 2, so the OR gets parentheses; in a AND b OR c the AND has level 2 where 1 is
// enough, so it gets none.
constexpr int32_t kAndLevel = 2;
constexpr int32_t kNotLevel = 3;
constexpr int32_t kCompareLevel = 4;
constexpr int32_t kAddLevel = 5;
constexpr int32_t kMulLevel = 6;
constexpr int32_t kUnaryLevel = 7;
constexpr int32_t kPrimaryLevel = 8;

// Token must not be nil; BuildOperand checks that first. A token marked with its own parentheses
// counts as primary, because BuildExprIn writes that pair whatever the position asks for.
int32_t Level(const TZQBExprToken* Token) {
  if (Token->Parentheses) return kPrimaryLevel;
  switch (Token->TokenType) {
    case ttBINARY:
      switch (Token->TokenOperator) {
        case toOR: return kOrLevel;
        case toAND: return kAndLevel;
        case toADD:
        case toSUB: return kAddLevel;
        case toMUL:
        case toDIV:
        case toMOD: return kMulLevel;
        case toSUBINTERVAL: return kPrimaryLevel;  // always in parentheses
        // The comparisons end up here, and so does a binary operator that has no case above.
        default: return kCompareLevel;
      }
    case ttUNARY:
      return Token->TokenOperator == toNOT ? kNotLevel : kUnaryLevel;
    case ttEXTBINARY:
      return kCompareLevel;
    // The test takes the numeric types as one unbroken range from SMALLINT to DECIMAL, so their
    // order in the type constants matters. Under a minus, which asks for a primary, the constant
    // -5 has level 7 against 8 and is written as - (-5).
    case ttCONST:
      // A negative number is a sign and a primary.
      return Token->DataType() >= ZQB_DT_SMALLINT && Token->DataType() <= ZQB_DT_DECIMAL &&
                     !Token->TokenConstant.empty() && Token->TokenConstant[0] == u'-'
                 ? kUnaryLevel
                 : kPrimaryLevel;
    default:
      return kPrimaryLevel;
  }
}

// The least level of a function's arguments (the grammar reads most of
// them as additive expressions).
int32_t ArgumentLevel(TZQBTokenOperator Function, int32_t Index) {
  // An argument below the level answered here is put in parentheses by BuildOperand. With
  // kAddLevel, a + b stands as it is while a = b becomes (a = b); with kOrLevel no expression
  // needs a pair.
  switch (Function) {
    case toCOALESCE:
    case toNULLIF:
    case toIIF:
    case toIFNULL:
    case toUDF:
      return kOrLevel;
    case toCARDINALITY:
      return kCompareLevel;
    case toEXISTS:
      return kPrimaryLevel;
    case toROUND:
    case toTRUNCATE:
      // The second argument is read as a primary: ROUND(a + b, 2) needs no extra pair, but a sum
      // as the second argument gets one.
      return Index == 0 ? kAddLevel : kPrimaryLevel;
    default:
      return kAddLevel;
  }
}

// A name the tokenizer reads back as one identifier token: a start
// character, then start characters and digits (see README, Tokens).
bool IsBareName(const std::u16string& Name) {
  // The empty test comes first because the next one reads Name[0]. A name refused here is not an
  // error: AppendBareName writes it in double quotes.
  if (Name.empty() || !IsIdentifierStartChar(Name[0])) return false;
  for (char16_t c : Name)
    if (!IsIdentifierStartChar(c) && !IsDigitChar(c)) return false;
  return true;
}

// Plan annotation texts.
constexpr const char16_t* kPartialMatchText = u"Partial length match on %s char(s)";
// The cost texts take the same three values in the same order: name, count, cost.
// BuildPlanAnnotation chooses between this one and the row scan text with a single value list, so
// their places must stay in step.
constexpr const char16_t* kEliminatedCostText =
    u"Row scan with one or more index scans eliminated due to cost (%s): %s rows, %s estimated "
    u"cost";
constexpr const char16_t* kRowScanCostText = u"Row scan (%s): %s rows, %s estimated cost";
constexpr const char16_t* kIndexScanCostText = u"Index scan (%s): %s keys, %s estimated cost";
// Takes one value, the name, as kRowScanText does; the two are chosen in one call.
constexpr const char16_t* kEliminatedText =
    u"Row scan with one or more index scans eliminated due to cost (%s)";
constexpr const char16_t* kRowScanText = u"Row scan (%s)";
constexpr const char16_t* kIndexScanText = u"Index scan (%s)";
constexpr const char16_t* kHintText =
    u"Hint: Create index(es) (%s) on column(s) %s for possible better performance";

// Restores a Boolean option when a scope ends (also when an error passes).
class TOptionScope {
 public:
  // FSaved is read from Option before the body overwrites it. Nested scopes on one option unwind
  // in reverse order, so each puts back what it found.
  TOptionScope(bool& Option, bool Value) : FOption(Option), FSaved(Option) { FOption = Value; }
  ~TOptionScope() { FOption = FSaved; }
  // A copy would restore the option a second time, at the wrong moment.
  TOptionScope(const TOptionScope&) = delete;
  TOptionScope& operator=(const TOptionScope&) = delete;

 private:
  // A reference to the builder's own field, which must outlive the scope.
  bool& FOption;
  bool FSaved;
};

}  // namespace

TZQBExprBuilder::TZQBExprBuilder() = default;
TZQBExprBuilder::~TZQBExprBuilder() = default;

// ---- Words ------------------------------------------------------------------

const char16_t* TZQBExprBuilder::OperatorText(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toADD: return u"+";
    case toAND: return u"AND";
    case toDIV: return u"/";
    case toEQ: return u"=";
    case toGE: return u">=";
    case toGT: return u">";
    case toLE: return u"<=";
    case toLT: return u"<";
    case toMOD: return u"MOD";
    case toMUL: return u"*";
    case toNE: return u"<>";
    case toOR: return u"OR";
    // The three share one sign. What sets the interval difference apart is the qualifier that
    // BuildBinary writes after it.
    case toSUB:
    case toSUBINTERVAL:
    case toNEGATE: return u"-";
    case toNOT: return u"NOT";
    // An unknown operator gives an empty text and not nil, so callers can append the answer
    // without a check.
    default: return u"";
  }
}

// Gives the words alone; BuildPredicate places the operands around them. The negated forms are not
// built by putting NOT in front, since the negation of CONTAINS reads DOES NOT CONTAIN.
const char16_t* TZQBExprBuilder::PredicateText(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toBETWEEN: return u"BETWEEN";
    case toNOTBETWEEN: return u"NOT BETWEEN";
    case toCONTAINS: return u"CONTAINS";
    case toCONTAINSANY: return u"CONTAINS ANY";
    case toNOTCONTAINS: return u"DOES NOT CONTAIN";
    case toNOTCONTAINSANY: return u"DOES NOT CONTAIN ANY";
    case toIN: return u"IN";
    case toNOTIN: return u"NOT IN";
    case toISNULL: return u"IS NULL";
    case toISNOTNULL: return u"IS NOT NULL";
    case toLIKE: return u"LIKE";
    case toNOTLIKE: return u"NOT LIKE";
    default: return u"";
  }
}

const char16_t* TZQBExprBuilder::FunctionKeyword(TZQBTokenOperator Operator) {
  // The EXTRACT and TRIM families have one operator for each part and no case in the switch below,
  // so they must be caught here or their keyword would come out empty.
  if (ExtractPart(Operator) != nullptr) return u"EXTRACT";
  if (TrimPart(Operator) != nullptr) return u"TRIM";
  switch (Operator) {
    case toABORTED: return u"ABORTED";
    case toABS: return u"ABS";
    case toACOS: return u"ACOS";
    case toASIN: return u"ASIN";
    case toATAN: return u"ATAN";
    case toATAN2: return u"ATAN2";
    case toAVG: return u"AVG";
    case toBOF: return u"BOF";
    case toCARDINALITY: return u"CARDINALITY";
    case toCAST: return u"CAST";
    case toCEILING: return u"CEILING";
    case toCOALESCE: return u"COALESCE";
    case toCOLCOUNT: return u"COLUMNCOUNT";
    case toCOLNAME: return u"COLUMNNAME";
    case toCONCAT: return u"CONCAT";
    case toCOS: return u"COS";
    case toCOT: return u"COT";
    case toCOUNT: return u"COUNT";
    case toCURCOMPUTER: return u"CURRENT_COMPUTER";
    case toCURDATABASE: return u"CURRENT_DATABASE";
    case toCURDATE: return u"CURRENT_DATE";
    case toCURGUID: return u"CURRENT_GUID";
    case toCURSESSIONID: return u"CURRENT_SESSIONID";
    case toCURTIME: return u"CURRENT_TIME";
    case toCURTIMESTAMP: return u"CURRENT_TIMESTAMP";
    case toCURUSER: return u"CURRENT_USER";
    case toCURVERSION: return u"CURRENT_VERSION";
    case toDEGREES: return u"DEGREES";
    case toEOF: return u"EOF";
    case toERRORCODE: return u"ERRORCODE";
    case toERRORMSG: return u"ERRORMSG";
    case toEXISTS: return u"EXISTS";
    case toEXP: return u"EXP";
    case toFLOOR: return u"FLOOR";
    case toICASE: return u"CASE";
    case toIFNULL: return u"IFNULL";
    // The operator name and the SQL word differ here, as they do for toICASE, toREPEATSTR,
    // toCOLCOUNT and some others; the text is what counts.
    case toIIF: return u"IF";
    case toINTRANS: return u"INTRANSACTION";
    case toLASTIDENTITY: return u"LASTIDENTITY";
    case toLEFT: return u"LEFT";
    case toLENGTH: return u"LENGTH";
    case toLIST: return u"LIST";
    case toLOADINGUPDATES: return u"LOADINGUPDATES";
    case toLOG: return u"LOG";
    case toLOG10: return u"LOG10";
    case toLOWER: return u"LOWER";
    case toMAX: return u"MAX";
    case toMIN: return u"MIN";
    case toNULLIF: return u"NULLIF";
    case toOCCURS: return u"OCCURS";
    case toOPERATION: return u"OPERATION";
    case toPI: return u"PI";
    case toPOS: return u"POS";
    case toPOWER: return u"POWER";
    case toQUOTEDSTR: return u"QUOTEDSTR";
    case toRADIANS: return u"RADIANS";
    case toRAND: return u"RAND";
    case toREPEATSTR: return u"REPEAT";
    case toREPLACE: return u"REPLACE";
    case toRIGHT: return u"RIGHT";
    case toROUND: return u"ROUND";
    case toROWCOUNT: return u"ROWCOUNT";
    case toROWSAFFECTED: return u"ROWSAFFECTED";
    case toRUNSUM: return u"RUNSUM";
    case toSENSITIVE: return u"SENSITIVE";
    case toSIGN: return u"SIGN";
    case toSIN: return u"SIN";
    case toSQRT: return u"SQRT";
    case toSTDDEV: return u"STDDEV";
    case toSTMTRESULT: return u"STMTRESULT";
    case toSUBSTRING: return u"SUBSTRING";
    case toSUM: return u"SUM";
    case toSUMSQUARE: return u"SUMSQUARE";
    case toTAN: return u"TAN";
    case toTRUNCATE: return u"TRUNCATE";
    case toUPPER: return u"UPPER";
    // A user-defined function also ends here. BuildName therefore tests for toUDF first and writes
    // the token's own name.
    default: return u"";
  }
}

// ---- Separator and names ----------------------------------------------------------

void TZQBExprBuilder::AppendSeparator() {
  Append(FIncludeLineBreaks ? u"\r\n" : u" ");
  // The loop includes the level itself, so level 0 gives three spaces, level 1 gives six and level
  // -1 gives none. The indentation is also added when line breaks are off, after the single space.
  for (int32_t i = 0; i <= FIndentationLevel; ++i) Append(u"   ");
}

void TZQBExprBuilder::AppendBareName(const std::u16string& Name) {
  if (IsBareName(Name))
    Append(Name);
  else
    Append(QuoteString(Name, u'"'));
}

// Each part is quoted without a look at its characters, unlike in AppendBareName. Empty qualifiers
// drop out together with their dot: "db"."source"."column" shrinks to "source"."column" or just
// "column".
void TZQBExprBuilder::AppendQualifiedName(const TZQBExprToken* Token) {
  if (!Token->DatabaseName.empty()) {
    Append(QuoteString(Token->DatabaseName, u'"'));
    Append(u".");
  }
  if (!Token->SourceName.empty()) {
    Append(QuoteString(Token->SourceName, u'"'));
    Append(u".");
  }
  // The wildcard of a column reference stays bare: quoted it would name a
  // column called *.
  if (Token->TokenType == ttCOLUMNREF && IsWildcard(Token))
    Append(u"*");
  else
    Append(QuoteString(Token->Name, u'"'));
}

void TZQBExprBuilder::AppendCollateClause(const TZQBExprToken* Token) {
  // The collation sits at argument 1 because argument 0 of a column or array element reference
  // holds the subscript. The node found there is a holder; the collation itself is its argument 0.
  const TZQBExprToken* collate = ZQBArg(Token, 1);
  if (collate == nullptr) return;
  Append(u" COLLATE ");
  BuildExpr(ZQBArg(collate, 0));
}

// Writes what a token is called and not the whole expression: for an operator, predicate or
// function that is its word alone. BuildExprIn comes here for the kinds it has no case for,
// BuildFunction for the keyword, and the FROM, INSERT, UPDATE and DELETE code for tables and
// columns.
void TZQBExprBuilder::BuildName(const TZQBExprToken* Token) {
  switch (Token->TokenType) {
    case ttTABLEREF:
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
    case ttNONE:
      // A derived table has no name to write, so its query stands in parentheses in that place.
      // The correlation name below then follows it just as it follows a named table.
      if (Token->TokenOperator == toDERIVED) {
        Append(u"(");
        // At level -1 AppendSeparator adds no indentation. Together with the NoLineBreaks argument
        // this puts the nested query on the current line, its clauses parted by single spaces.
        FIndentationLevel = -1;
        BuildQuery(ZQBArg(Token, kItemQueryArg), true);
        Append(u")");
      } else {
        AppendQualifiedName(Token);
      }
      if (Token->TokenType == ttTABLEREF) {
        if (!Token->CorrelationName.empty()) {
          Append(u" AS ");
          Append(QuoteString(Token->CorrelationName, u'"'));
        }
      } else if (Token->TokenType == ttCOLUMNREF) {
        // Argument 0 is a holder for the subscript, and the subscript expression is the argument
        // of that holder.
        if (const TZQBExprToken* index = ZQBArg(Token, 0)) {
          Append(u" [");
          BuildOperand(ZQBArg(index, 0), kAddLevel);
          Append(u"]");
        }
        AppendCollateClause(Token);
      }
      break;
    case ttARRAY:
      AppendBareName(Token->Name);
      Append(u" [");
      // The number is the count of the token's arguments, not a subscript: an array token with
      // three arguments is written with [3].
      Append(IntToString(Token->NumArguments()));
      Append(u"]");
      break;
    case ttARRAYREF:
    case ttPARAMREF:
    case ttVARIABLEREF:
      AppendBareName(Token->Name);
      AppendCollateClause(Token);
      break;
    case ttARRAYELEMENTREF:
      AppendBareName(Token->Name);
      Append(u" [");
      BuildOperand(ZQBArg(ZQBArg(Token, 0), 0), kAddLevel);
      Append(u"]");
      AppendCollateClause(Token);
      break;
    case ttBINARY:
    case ttUNARY:
      Append(OperatorText(Token->TokenOperator));
      break;
    case ttCONST:
      BuildConstant(Token);
      break;
    case ttCURSOR:
    case ttCURSORREF:
    case ttPROCREF:
    case ttSTATEMENT:
    case ttSTATEMENTREF:
    case ttPARAM:
    case ttVARIABLE:
      AppendBareName(Token->Name);
      break;
    case ttDATATYPE:
      // Writes the type by its stored text. A CAST does not use this path: BuildCastType puts its
      // type together from data type, length and scale.
      Append(Token->TokenConstant);
      break;
    case ttDYNPARAMREF:
      BuildDynamicParameter(Token);
      break;
    case ttEXTBINARY:
      Append(PredicateText(Token->TokenOperator));
      break;
    case ttFUNCREF:
      // A user's function name is an identifier and may need quotes, while the built-in words must
      // stay unquoted to be read as keywords.
      if (Token->TokenOperator == toUDF)
        AppendBareName(Token->Name);
      else
        Append(FunctionKeyword(Token->TokenOperator));
      break;
    case ttQUERY: {
      // A query is called by its first select column: by that column's text if it has one, else by
      // its expression. An empty select list writes nothing. BuildExprIn does not come here for a
      // query, because it hands queries to BuildQuery.
      const TZQBExprToken* first = ZQBArg(ZQBArg(Token, kSelectListArg), 0);
      if (first == nullptr) break;
      if (!first->TokenConstant.empty())
        Append(first->TokenConstant);
      else
        BuildExpr(ZQBArg(first, 0));
      break;
    }
    case ttSELECTCOLUMN:
      Append(QuoteString(Token->CorrelationName, u'"'));
      break;
    case ttSELECTCOLUMNREF: {
      // An ORDER BY position keeps its digits as its text.
      if (!Token->TokenConstant.empty() &&
          std::all_of(Token->TokenConstant.begin(), Token->TokenConstant.end(),
                      [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
        Append(Token->TokenConstant);
        break;
      }
      // Bound to its select column after validation; as parsed, the
      // expression is its own argument 0.
      const TZQBExprToken* column = Token->SourceToken;
      BuildExpr(column != nullptr && column->TokenType == ttSELECTCOLUMN ? ZQBArg(column, 0)
                                                                         : ZQBArg(Token, 0));
      break;
    }
    // These kinds are listed so that they write nothing. Left to the default, they would put their
    // Name in quotes into the text.
    case ttBLOCK:
    case ttBLOCKCLAUSE:
    case ttCLAUSE:
    case ttCONTROL:
    case ttDYNPARAM:
    case ttDYNSTATEMENT:
    case ttFILE:
    case ttJOIN:
    case ttPRIVILEGE:
    case ttROWVALUE:
    case ttROWVARIABLE:
    case ttSCRIPT:
    case ttSTORE:
    case ttTRIGGER:
    case ttUPDATES:
    case ttVIEW:
      break;
    default:
      Append(QuoteString(Token->Name, u'"'));
      break;
  }
}

// ---- Literals ---------------------------------------------------------------------

void TZQBExprBuilder::BuildLiteral(const std::u16string& Text, int32_t DataType, int32_t SubType) {
  // Nothing is converted here: Text must already have the form that belongs inside the literal,
  // and this adds just the type word and the quotes. Bytes, for one, must arrive as the
  // hexadecimal digits that go between the quotes of X'…'.
  switch (DataType) {
    case ZQB_DT_CHAR:
      Append(QuoteString(Text, u'\''));
      return;
    case ZQB_DT_BLOB:
      // A CLOB holds characters and is written like CHAR. Other BLOB subtypes go on to the byte
      // form below.
      if (SubType == ZQB_ST_CLOB) {
        Append(QuoteString(Text, u'\''));
        return;
      }
      [[fallthrough]];
    case ZQB_DT_BYTES:
      Append(u"X");
      Append(QuoteString(Text, u'\''));
      return;
    case ZQB_DT_DATE:
      Append(u"DATE ");
      Append(QuoteString(Text, u'\''));
      return;
    case ZQB_DT_TIME:
      Append(u"TIME ");
      Append(QuoteString(Text, u'\''));
      return;
    case ZQB_DT_TIMESTAMP:
      Append(u"TIMESTAMP ");
      Append(QuoteString(Text, u'\''));
      return;
    case ZQB_DT_YEARMONTH_INTERVAL:
    case ZQB_DT_DAYTIME_INTERVAL:
      Append(u"INTERVAL ");
      Append(QuoteString(Text, u'\''));
      Append(u" ");
      // The qualifier follows the quoted text, as in INTERVAL '5' DAY. It depends on both type and
      // subtype, since the two interval types share this case.
      Append(GetIntervalSubTypeName(DataType, SubType));
      return;
    // Types without a case above, numbers among them, are written as they are, with no quotes.
    default:
      Append(Text);
      return;
  }
}

bool TZQBExprBuilder::IsSecretConstant(const TZQBExprToken* Token) const {
  // The ranges are half open and compared with the position where the constant starts: with Pos 10
  // and Length 4, positions 10 to 13 match and 14 does not. The ranges must therefore count in the
  // same text as ExprPos.
  for (const TZQBTextRange& r : FSecretRanges)
    if (Token->ExprPos >= r.Pos && Token->ExprPos < r.Pos + r.Length) return true;
  return false;
}

void TZQBExprBuilder::BuildConstant(const TZQBExprToken* Token) {
  // Tested before the type is looked at, so the replacement stands for the whole literal, with its
  // prefix and quotes.
  if (IsSecretConstant(Token)) {
    Append(ZQB_REDACTED_SECRET);
    return;
  }
  BuildLiteral(Token->TokenConstant, Token->DataType(), Token->SubType());
}

void TZQBExprBuilder::BuildDynamicParameter(const TZQBExprToken* Token) {
  // The placeholder is kept both when values are not wanted and when none is attached, so the text
  // still reads as a statement with a parameter.
  if (!FIncludeParameterValues || Token->Value == nullptr) {
    Append(u"?");
    return;
  }
  // Must come before BuildLiteral: a null sent through it would be dressed as a literal of its
  // type, for example as quoted text for CHAR.
  if (Token->Value->Null()) {
    Append(u"NULL");
    return;
  }
  // A parameter that validation has not typed is written by its value's type.
  const bool typed = Token->DataType() != ZQB_DT_NONE;
  // Type and subtype are taken from the same side, so the pair given to BuildLiteral belongs
  // together.
  BuildLiteral(Token->Value->AsString(), typed ? Token->DataType() : Token->Value->DataType(),
               typed ? Token->SubType() : Token->Value->SubType());
}

// ---- Expressions -------------------------------------------------------------------

void TZQBExprBuilder::BuildOperand(const TZQBExprToken* Token, int32_t MinLevel) {
  // The nil test guards Level, which reads the token; BuildExprIn then writes nothing for nil. In
  // a * (b + c) the sum has level 5 and the right side of * asks for 7, so the pair is written
  // even if the tree does not carry the mark.
  BuildExprIn(Token, Token != nullptr && Level(Token) < MinLevel);
}

// For places where the grammar takes any expression: the parentheses come from the token's own
// mark and not from its level.
void TZQBExprBuilder::BuildExpr(const TZQBExprToken* Token) { BuildExprIn(Token, false); }

void TZQBExprBuilder::BuildExprIn(const TZQBExprToken* Token, bool Parentheses) {
  if (Token == nullptr) return;
  // A query is left out because BuildQuery writes the pair for its own mark, after any set
  // operation word. The mark and the caller's request are merged here, so an operand with both
  // gets one pair.
  const bool parenthesized = (Token->Parentheses || Parentheses) && Token->TokenType != ttQUERY;
  if (parenthesized) Append(u"(");
  switch (Token->TokenType) {
    case ttBINARY:
      // The opening parenthesis is already written, and these three methods close it themselves,
      // hence the return instead of break. They need to do so because a plan annotation, or an
      // interval qualifier, comes after the closing parenthesis.
      BuildBinary(Token, parenthesized);
      return;
    case ttEXTBINARY:
      BuildPredicate(Token, parenthesized);
      return;
    case ttFUNCREF:
      BuildFunction(Token, parenthesized);
      return;
    case ttQUERY:
      FIndentationLevel = -1;
      BuildQuery(Token, true);
      return;
    case ttROWVALUE:
      // This pair belongs to the row value. One asked for by the token's mark is separate and goes
      // around it.
      Append(u"(");
      for (int32_t i = 0; i < Token->NumArguments(); ++i) {
        if (i > 0) Append(u", ");
        BuildExpr(Token->Argument(i));
      }
      Append(u")");
      break;
    case ttUNARY:
      Append(OperatorText(Token->TokenOperator));
      Append(u" ");
      // NOT asks for more than its own level, so NOT over NOT becomes NOT (NOT a). A minus asks
      // for a primary, so a negated negation becomes - (- a) and a product under a minus is kept
      // together.
      BuildOperand(Token->LeftToken(),
                   Token->TokenOperator == toNOT ? kCompareLevel : kPrimaryLevel);
      break;
    default:
      BuildName(Token);
      break;
  }
  if (parenthesized) Append(u")");
}

void TZQBExprBuilder::BuildBinary(const TZQBExprToken* Token, bool Parenthesized) {
  // An annotation needs a line of its own, so a plan turns line breaks on here even inside a
  // nested query that BuildQuery put on one line. The scope puts the old setting back on each
  // return path.
  TOptionScope lineBreaks(FIncludeLineBreaks, FIncludePlan || FIncludeLineBreaks);
  const TZQBTokenOperator op = Token->TokenOperator;
  // Operands that bind more loosely than the operator are written in
  // parentheses (binary operators read left to right; comparisons take
  // additive operands on both sides).
  int32_t own = kCompareLevel;
  switch (op) {
    case toOR: own = kOrLevel; break;
    case toAND: own = kAndLevel; break;
    case toADD:
    case toSUB:
    case toSUBINTERVAL: own = kAddLevel; break;
    case toMUL:
    case toDIV:
    case toMOD: own = kMulLevel; break;
    default: break;
  }
  // A comparison takes neither side at its own level, so a comparison of a comparison gets
  // parentheses on either side.
  const int32_t leftLevel = own == kCompareLevel ? kAddLevel : own;
  // The right side asks for one level more, which keeps the shape of the tree. In a - (b - c) the
  // inner difference has level 5 against 6 and gets its pair; in a - b - c it is the left operand,
  // where 5 is enough.
  const int32_t rightLevel = own == kCompareLevel ? kAddLevel : own + 1;
  if (op != toAND && op != toOR) {
    // An interval difference reads "(a - b) DAY": its qualifier follows the
    // closing parenthesis, which the difference always has.
    const bool interval = op == toSUBINTERVAL;
    // If BuildExprIn has already opened a parenthesis, that one is used, so there is one pair in
    // either case.
    if (interval && !Parenthesized) Append(u"(");
    BuildOperand(Token->LeftToken(), leftLevel);
    Append(u" ");
    Append(OperatorText(op));
    Append(u" ");
    BuildOperand(Token->RightToken(), rightLevel);
    if (interval) {
      // Closes the one pair that is open by now, whoever opened it. The Parenthesized branch below
      // must not run as well, or there would be one closing too many.
      Append(u") ");
      Append(GetIntervalSubTypeName(Token->DataType(), Token->SubType()));
    } else if (Parenthesized) {
      Append(u")");
    }
    if (FIncludePlan && IsComparison(op)) BuildPlanAnnotation(Token);
    return;
  }
  // Without a plan both operands and the word stay on the same line.
  if (!FIncludePlan) {
    BuildOperand(Token->LeftToken(), leftLevel);
    Append(op == toAND ? u" AND " : u" OR ");
    BuildOperand(Token->RightToken(), rightLevel);
    if (Parenthesized) Append(u")");
    return;
  }
  if (!Token->OptimizeName.empty()) {
    // Optimized as one condition: one annotation for the whole.
    {
      // With the plan off, nested conditions take the short form above and write no annotations of
      // their own. Line breaks stay on, since the outer scope of this call has set them.
      TOptionScope plan(FIncludePlan, false);
      BuildOperand(Token->LeftToken(), leftLevel);
      Append(op == toAND ? u" AND " : u" OR ");
      BuildOperand(Token->RightToken(), rightLevel);
      if (Parenthesized) Append(u")");
    }
    BuildPlanAnnotation(Token);
    return;
  }
  // The two sides were not optimized together, so each writes its own annotation, and AND or OR
  // stands between them on a line of its own. The first separator of each pair ends the line, the
  // second leaves an empty one.
  BuildOperand(Token->LeftToken(), leftLevel);
  AppendSeparator();
  AppendSeparator();
  Append(op == toAND ? u"AND" : u"OR");
  AppendSeparator();
  AppendSeparator();
  BuildOperand(Token->RightToken(), rightLevel);
  if (Parenthesized) Append(u")");
}

void TZQBExprBuilder::BuildPredicate(const TZQBExprToken* Token, bool Parenthesized) {
  TOptionScope lineBreaks(FIncludeLineBreaks, FIncludePlan || FIncludeLineBreaks);
  const TZQBTokenOperator op = Token->TokenOperator;
  // The tested value is argument 0; what follows the predicate word starts at argument 1. IS NULL
  // and IS NOT NULL have nothing to follow and take the default case.
  BuildOperand(ZQBArg(Token, 0), kAddLevel);
  Append(u" ");
  Append(PredicateText(op));
  const int32_t count = Token->NumArguments();
  switch (op) {
    case toBETWEEN:
    case toNOTBETWEEN:
      Append(u" ");
      BuildOperand(ZQBArg(Token, 1), kAddLevel);
      // Starting at 2 drops the word AND together with a missing upper bound. A bound that is
      // itself an AND has level 2 against 5 and gets parentheses, so its AND cannot be taken for
      // the one of BETWEEN.
      for (int32_t i = 2; i < count; ++i) {
        Append(u" AND ");
        BuildOperand(Token->Argument(i), kAddLevel);
      }
      break;
    case toIN:
    case toNOTIN:
      Append(u" (");
      // The pair around the list also serves a subquery, which BuildOperand does not put in
      // parentheses for its level.
      for (int32_t i = 1; i < count; ++i) {
        if (i > 1) Append(u", ");
        BuildOperand(Token->Argument(i), kAddLevel);
      }
      Append(u")");
      break;
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      Append(u" ");
      BuildOperand(ZQBArg(Token, 1), kPrimaryLevel);
      break;
    case toLIKE:
    case toNOTLIKE:
      Append(u" ");
      BuildOperand(ZQBArg(Token, 1), kAddLevel);
      if (const TZQBExprToken* escape = ZQBArg(Token, 2)) {
        Append(u" ESCAPE ");
        BuildOperand(escape, kPrimaryLevel);
      }
      break;
    default:
      break;
  }
  if (Parenthesized) Append(u")");
  // Stands after the closing parenthesis, so the annotation does not split the condition. Every
  // kind of predicate may get one, while BuildBinary limits them to comparisons and logical
  // operators.
  if (FIncludePlan) BuildPlanAnnotation(Token);
}

void TZQBExprBuilder::BuildFunction(const TZQBExprToken* Token, bool Parenthesized) {
  const TZQBTokenOperator op = Token->TokenOperator;
  BuildName(Token);
  // The other functions have their parenthesis right after the name.
  if (op == toEXISTS || op == toICASE) Append(u" ");
  // CASE ends with END and has no argument list, so it leaves before the parenthesis below is
  // opened.
  if (op == toICASE) {
    BuildCase(Token);
    if (Parenthesized) Append(u")");
    return;
  }
  if (op == toINTRANS && ZQBArg(Token, 0) == nullptr) {
    // INTRANSACTION reads an empty pair as a missing argument: without one
    // it stays bare.
    if (Parenthesized) Append(u")");
    return;
  }
  Append(u"(");
  if (IsAggregate(op)) {
    // For an aggregate TokenID carries the words in front of the argument; 3 stands for both, as
    // in LIST(DISTINCT ORDERED a, b). Other values add nothing.
    switch (Token->TokenID) {
      case 1: Append(u"DISTINCT "); break;
      case 2: Append(u"ORDERED "); break;
      case 3: Append(u"DISTINCT ORDERED "); break;
      default: break;
    }
    // Further arguments of an aggregate are passed over, apart from the separator of LIST, so
    // arguments added to the node later do not reach the text.
    BuildOperand(ZQBArg(Token, 0), kAddLevel);
    // The separator of LIST is its second argument as written; validation
    // adds no arguments to LIST.
    if (op == toLIST && ZQBArg(Token, 1) != nullptr) {
      Append(u", ");
      BuildOperand(ZQBArg(Token, 1), kAddLevel);
    }
  } else if (op == toCAST) {
    // The type follows a comma and not AS. Argument 0 is the value, 1 the type, and 2 to 5 hold
    // the optional formats.
    BuildExpr(ZQBArg(Token, 0));
    Append(u", ");
    BuildCastType(ZQBArg(Token, 1));
    BuildCastFormats(Token);
  } else if (const char16_t* part = ExtractPart(op)) {
    Append(part);
    Append(u", ");
    BuildOperand(ZQBArg(Token, 0), kAddLevel);
  } else if (const char16_t* side = TrimPart(op)) {
    Append(side);
    Append(u" ");
    // The characters to trim come first, then the text, as in TRIM(BOTH 'x', a).
    BuildOperand(ZQBArg(Token, 0), kPrimaryLevel);
    Append(u", ");
    BuildOperand(ZQBArg(Token, 1), kAddLevel);
  } else {
    bool first = true;
    for (int32_t i = 0; i < Token->NumArguments(); ++i) {
      // Nil arguments are skipped and the comma depends on what was written, not on the index:
      // nil, b, c gives (b, c). With no arguments the pair is still written, as in PI().
      if (Token->Argument(i) == nullptr) continue;
      if (!first) Append(u", ");
      first = false;
      BuildOperand(Token->Argument(i), ArgumentLevel(op, i));
    }
  }
  Append(u")");
  // The line above closes the argument list; this closes the pair BuildExprIn opened around the
  // whole call.
  if (Parenthesized) Append(u")");
}

void TZQBExprBuilder::BuildCastType(const TZQBExprToken* TypeToken) {
  if (TypeToken == nullptr) return;
  const int32_t dataType = TypeToken->DataType();
  const int32_t subType = TypeToken->SubType();
  // A GUID is left out because its length belongs to the subtype and is not written.
  const bool sized = (dataType == ZQB_DT_CHAR || dataType == ZQB_DT_BYTES) && subType != ZQB_ST_GUID;
  // Length 0 with an operand still there marks a type whose length has not been worked out. For
  // CHAR(20) as parsed, the type name is asked for with length 0 and the 20 is written from
  // argument 0; once the length is set, the last branch writes it from the token.
  if (sized && TypeToken->Length() == 0 && ZQBArg(TypeToken, 0) != nullptr) {
    // As parsed: the length is still the written operand.
    Append(GetDataTypeSQL(dataType, subType, 0, 0));
    Append(u"(");
    BuildOperand(ZQBArg(TypeToken, 0), kPrimaryLevel);
    Append(u")");
  } else if ((dataType == ZQB_DT_DECIMAL || dataType == ZQB_DT_FLOAT) && TypeToken->Scale() == 0 &&
             ZQBArg(TypeToken, 0) != nullptr) {
    // As parsed: precision and scale are still the written operands.
    Append(GetDataTypeSQL(dataType, subType, 0, 0));
    Append(u"(");
    BuildOperand(ZQBArg(TypeToken, 0), kPrimaryLevel);
    // A scale may be missing while the precision is given, so DECIMAL(10) and DECIMAL(10, 2) both
    // come out as written.
    if (const TZQBExprToken* scale = ZQBArg(TypeToken, 1)) {
      Append(u", ");
      BuildOperand(scale, kPrimaryLevel);
    }
    Append(u")");
  } else {
    Append(GetDataTypeSQL(dataType, subType, TypeToken->Length(), TypeToken->Scale()));
  }
  const bool collated = dataType == ZQB_DT_CHAR || (dataType == ZQB_DT_BLOB && subType == ZQB_ST_CLOB);
  // Argument 1 has two meanings: the scale of a DECIMAL or FLOAT, and the collation of a character
  // type. The collated test keeps a scale from being written as a collation.
  if (const TZQBExprToken* collation = ZQBArg(TypeToken, 1); collated && collation != nullptr) {
    Append(u" COLLATE ");
    Append(QuoteString(collation->Name, u'"'));
  }
}

void TZQBExprBuilder::BuildCastFormats(const TZQBExprToken* Token) {
  // Each format has a fixed argument position and is nil when absent, so a later one can stand
  // without the earlier ones. The order of the clauses in the text is the order of the positions.
  if (const TZQBExprToken* date = ZQBArg(Token, 2)) {
    Append(u" DATE FORMAT ");
    BuildOperand(date, kPrimaryLevel);
  }
  if (const TZQBExprToken* time = ZQBArg(Token, 3)) {
    Append(u" TIME FORMAT ");
    BuildOperand(time, kPrimaryLevel);
    // The AM and PM texts hang under the time format token itself, not under the CAST, so they can
    // appear only together with a time format.
    if (const TZQBExprToken* am = ZQBArg(time, 0)) {
      Append(u" AM LITERAL ");
      BuildOperand(am, kPrimaryLevel);
    }
    if (const TZQBExprToken* pm = ZQBArg(time, 1)) {
      Append(u" PM LITERAL ");
      BuildOperand(pm, kPrimaryLevel);
    }
  }
  if (const TZQBExprToken* decimal = ZQBArg(Token, 4)) {
    Append(u" DECIMAL CHAR ");
    BuildOperand(decimal, kPrimaryLevel);
  }
  // This argument is a holder for two texts, TRUE at 0 and FALSE at 1, and either may be missing.
  if (const TZQBExprToken* literals = ZQBArg(Token, 5)) {
    Append(u" BOOLEAN");
    if (const TZQBExprToken* t = ZQBArg(literals, 0)) {
      Append(u" TRUE LITERAL ");
      BuildOperand(t, kPrimaryLevel);
    }
    if (const TZQBExprToken* f = ZQBArg(literals, 1)) {
      Append(u" FALSE LITERAL ");
      BuildOperand(f, kPrimaryLevel);
    }
  }
}

// Conditions and results are two parallel lists paired by index. Conditions a = 1 and the default,
// with results 'x' and 'y', give CASE WHEN a = 1 THEN 'x' ELSE 'y' END, apart from spacing.
void TZQBExprBuilder::BuildCase(const TZQBExprToken* Token) {
  const TZQBExprToken* conditions = ZQBArg(Token, 0);
  const TZQBExprToken* results = ZQBArg(Token, 1);
  AppendSeparator();
  for (int32_t i = 0; i < ArgCount(conditions); ++i) {
    const TZQBExprToken* condition = conditions->Argument(i);
    // ELSE is kept as a condition with the operator toDEFAULT, so its result sits at the same
    // index as for any other arm and needs no separate argument.
    if (condition != nullptr && condition->TokenOperator == toDEFAULT) {
      Append(u"ELSE");
    } else {
      Append(u"WHEN ");
      BuildExpr(condition);
      Append(u" THEN");
    }
    Append(u" ");
    BuildExpr(ZQBArg(results, i));
    // A separator after each arm also sets END apart from the last result.
    AppendSeparator();
  }
  Append(u"END");
}

// ---- Queries -------------------------------------------------------------------------

void TZQBExprBuilder::BuildQuery(const TZQBExprToken* Token, bool NoLineBreaks) {
  if (Token == nullptr) return;
  // The set operation is stored on the query that follows it, not on the one before. So UNION is
  // written here, ahead of the second SELECT and outside its parentheses.
  if (const TZQBExprToken* setOperation = ZQBArg(Token, kSetOperationArg)) {
    if (const char16_t* text = SetOperationText(setOperation->TokenOperator)) {
      Append(text);
      AppendSeparator();
    }
  }
  if (Token->Parentheses) Append(u"(");
  const bool subQuery =
      Token->TokenOperator == toCORRELATED || Token->TokenOperator == toUNCORRELATED;
  // Breaks can be turned off here but not on: a query inside a one-line query stays on one line
  // even when called with NoLineBreaks false. The option comes back when this query ends.
  TOptionScope lineBreaks(FIncludeLineBreaks, FIncludeLineBreaks && !NoLineBreaks && !subQuery);

  const TZQBExprToken* list = ZQBArg(Token, kSelectListArg);
  Append(list != nullptr && list->TokenOperator == toDISTINCT ? u"SELECT DISTINCT" : u"SELECT ALL");
  bool first = true;
  for (int32_t i = 0; i < ArgCount(list); ++i) {
    const TZQBExprToken* column = list->Argument(i);
    // Hidden columns are part of the tree but not of the text. The comma therefore depends on the
    // first column written, not on index 0.
    if (column == nullptr || column->Hidden) continue;
    if (!first) Append(u",");
    first = false;
    AppendSeparator();
    BuildExpr(ZQBArg(column, 0));
    if (!column->CorrelationName.empty()) {
      Append(u" AS ");
      Append(QuoteString(column->CorrelationName, u'"'));
    }
  }

  if (const TZQBExprToken* into = ZQBArg(Token, kIntoArg)) {
    AppendSeparator();
    Append(u"INTO");
    for (int32_t i = 0; i < into->NumArguments(); ++i) {
      if (i > 0) Append(u",");
      Append(u" ");
      // Targets are read as primaries, such as a plain reference.
      BuildOperand(into->Argument(i), kPrimaryLevel);
    }
  }

  const TZQBExprToken* from = ZQBArg(Token, kFromArg);
  if (from != nullptr) {
    AppendSeparator();
    Append(u"FROM");
    BuildFromClause(from);
  }
  // Called with or without a FROM or WHERE argument, because conditions may be kept under the FROM
  // items even when the WHERE argument is empty.
  BuildWhereClause(from, ZQBArg(Token, kWhereArg));

  // The count is tested as well as the argument, so that an empty list does not leave a GROUP BY
  // without items. ORDER BY below does the same.
  if (const TZQBExprToken* groupBy = ZQBArg(Token, kGroupByArg); ArgCount(groupBy) > 0) {
    AppendSeparator();
    Append(u"GROUP BY ");
    BuildByItems(groupBy);
  }
  if (const TZQBExprToken* having = ZQBArg(Token, kHavingArg)) {
    AppendSeparator();
    Append(u"HAVING ");
    BuildExpr(having);
  }
  // The queries of a set operation form a chain: each writes its own clauses and then the next
  // one, which begins with its set operation word.
  if (const TZQBExprToken* next = ZQBArg(Token, kNextQueryArg)) {
    AppendSeparator();
    BuildQuery(next, false);
  }
  // Written after the whole chain, so an ORDER BY kept on the first query stands behind the last
  // SELECT and applies to the combined result.
  if (const TZQBExprToken* orderBy = ZQBArg(Token, kOrderByArg); ArgCount(orderBy) > 0) {
    AppendSeparator();
    Append(u"ORDER BY ");
    BuildByItems(orderBy);
  }
  for (int32_t i = kFirstExtraArg; i < Token->NumArguments(); ++i)
    BuildExtraClause(Token->Argument(i));
  if (Token->Parentheses) Append(u")");
}

void TZQBExprBuilder::BuildFromClause(const TZQBExprToken* From) {
  const int32_t count = From->NumArguments();
  // An item is listed unless an inner or outer join brings it in.
  auto listed = [&](const TZQBExprToken* Item) {
    bool joined = false;
    for (int32_t i = 0; i < count; ++i) {
      const TZQBExprToken* joins = ZQBArg(From->Argument(i), kItemJoinsArg);
      for (int32_t j = 0; j < ArgCount(joins); ++j) {
        const TZQBExprToken* join = joins->Argument(j);
        // Items are matched by identity, not by name, so one table listed twice is two different
        // items.
        if (join == nullptr || join->TargetToken != Item) continue;
        // A cross join settles it at once: its target is listed after a comma even if another join
        // also names it.
        if (join->TokenOperator == toCROSSJOIN) return true;
        if (JoinText(join->TokenOperator) != nullptr) joined = true;
      }
    }
    return !joined;
  };
  bool firstListed = true;
  bool previousWroteJoins = false;
  for (int32_t i = 0; i < count; ++i) {
    const TZQBExprToken* item = From->Argument(i);
    if (item == nullptr) continue;
    // With items A, B and C, and A holding an inner join to B, A and C are listed and B is not:
    // the text is A INNER JOIN B ON …, C.
    const bool isListed = listed(item);
    if (isListed) {
      if (firstListed) {
        Append(u" ");
      } else {
        Append(u",");
        // After join text the next listed item starts on a new line; after a plain name it stays
        // on the same one.
        if (previousWroteJoins)
          AppendSeparator();
        else
          Append(u" ");
      }
      firstListed = false;
      previousWroteJoins = false;
      BuildName(item);
    }
    // Joins are written for unlisted items too. If A brings in B and B brings in C, the loop
    // reaches B after A and adds the join to C behind the ON of the first one, so the order of the
    // items matters.
    const TZQBExprToken* joins = ZQBArg(item, kItemJoinsArg);
    bool firstJoin = true;
    for (int32_t j = 0; j < ArgCount(joins); ++j) {
      const TZQBExprToken* join = joins->Argument(j);
      if (join == nullptr) continue;
      const char16_t* text = JoinText(join->TokenOperator);
      // Skips a cross join, whose target is already in the comma list.
      if (text == nullptr) continue;
      if (firstJoin) {
        // A listed item has just written its name, so its first join follows on the same line. An
        // unlisted one continues an earlier chain and needs a separator.
        if (isListed)
          Append(u" ");
        else
          AppendSeparator();
      } else {
        AppendSeparator();
      }
      firstJoin = false;
      Append(text);
      Append(u" ");
      if (join->TargetToken != nullptr) BuildName(join->TargetToken);
      Append(u" ON");
      // Conditions joined by AND: an OR among several is kept together.
      const bool several = join->NumArguments() > 1;
      for (int32_t c = 0; c < join->NumArguments(); ++c) {
        if (c > 0) Append(u" AND");
        Append(u" ");
        // A single condition may be an OR without parentheses. Among several, the first asks for
        // level 2 and the later ones for 3: a OR b is put in parentheses in any place, and a AND b
        // just after the first, where it would otherwise read back as a different tree.
        BuildOperand(join->Argument(c), !several ? kOrLevel : c == 0 ? kAndLevel : kNotLevel);
      }
      // Set by unlisted items as well, so the next listed item starts a new line after a chain of
      // joins.
      previousWroteJoins = true;
    }
  }
}

void TZQBExprBuilder::BuildWhereClause(const TZQBExprToken* From, const TZQBExprToken* Where) {
  // The conditions are counted before any is written, because the first one must know whether
  // another follows: a lone a OR b needs no parentheses. Nil entries are not counted, and the
  // count must cover the same two lists as the loops at the end.
  int32_t count = 0;
  for (int32_t i = 0; i < ArgCount(From); ++i) {
    const TZQBExprToken* kept = ZQBArg(From->Argument(i), kItemConditionsArg);
    for (int32_t j = 0; j < ArgCount(kept); ++j) count += kept->Argument(j) != nullptr ? 1 : 0;
  }
  for (int32_t i = 0; i < ArgCount(Where); ++i) count += Where->Argument(i) != nullptr ? 1 : 0;
  // Conditions joined by AND: an OR among several is kept together.
  bool first = true;
  auto condition = [&](const TZQBExprToken* C) {
    if (C == nullptr) return;
    // The word WHERE goes out with the first condition that exists, so a query without conditions
    // gets no empty clause.
    if (first) {
      AppendSeparator();
      Append(u"WHERE ");
    } else {
      Append(u" AND ");
    }
    // For the two conditions a OR b and c, count is 2 and the first asks for level 2, giving WHERE
    // (a OR b) AND c. With the first alone, count is 1 and the text is WHERE a OR b.
    BuildOperand(C, count == 1 ? kOrLevel : first ? kAndLevel : kNotLevel);
    first = false;
  };
  // Conditions held by the FROM items come first, in item order, then those left under WHERE. All
  // are joined by AND, so this order does not change which rows qualify.
  for (int32_t i = 0; i < ArgCount(From); ++i) {
    const TZQBExprToken* kept = ZQBArg(From->Argument(i), kItemConditionsArg);
    for (int32_t j = 0; j < ArgCount(kept); ++j) condition(kept->Argument(j));
  }
  for (int32_t i = 0; i < ArgCount(Where); ++i) condition(Where->Argument(i));
}

// Serves both GROUP BY and ORDER BY. An item holds its expression at 0, a collation holder at 1
// and the direction at 2.
void TZQBExprBuilder::BuildByItems(const TZQBExprToken* List) {
  for (int32_t i = 0; i < List->NumArguments(); ++i) {
    const TZQBExprToken* item = List->Argument(i);
    if (i > 0) Append(u", ");
    if (item == nullptr) continue;
    BuildExpr(ZQBArg(item, 0));
    if (const TZQBExprToken* collate = ZQBArg(item, 1)) {
      Append(u" COLLATE ");
      BuildExpr(ZQBArg(collate, 0));
    }
    // A direction that is absent or of another kind adds nothing, so an item written without ASC
    // stays without it.
    if (const TZQBExprToken* direction = ZQBArg(item, 2)) {
      if (direction->TokenOperator == toASC) Append(u" ASC");
      if (direction->TokenOperator == toDESC) Append(u" DESC");
    }
  }
}

void TZQBExprBuilder::BuildExtraClause(const TZQBExprToken* Clause) {
  if (Clause == nullptr) return;
  // Each case writes its own separator, so a clause with an unknown operator leaves no trace, not
  // even a space.
  switch (Clause->TokenOperator) {
    case toJOININDEXTHRESHHOLD:
      AppendSeparator();
      Append(u"JOININDEXTHRESHHOLD ");
      BuildOperand(ZQBArg(Clause, 0), kPrimaryLevel);
      break;
    case toJOINOPTIMIZECOSTS:
      AppendSeparator();
      Append(u"JOINOPTIMIZECOSTS");
      break;
    case toNOJOINOPTIMIZE:
      AppendSeparator();
      Append(u"NOJOINOPTIMIZE");
      break;
    case toRANGE:
      AppendSeparator();
      Append(u"RANGE ");
      BuildOperand(ZQBArg(Clause, 0), kPrimaryLevel);
      // The upper end is optional: RANGE 1 TO 10 loses its TO part when there is no second
      // argument.
      if (const TZQBExprToken* to = ZQBArg(Clause, 1)) {
        Append(u" TO ");
        BuildOperand(to, kPrimaryLevel);
      }
      break;
    default:
      break;
  }
}

// ---- Statements ----------------------------------------------------------------------

void TZQBExprBuilder::BuildInsert(const TZQBExprToken* Token) {
  // The statement token wraps a query token, and the argument positions at the top apply to that
  // inner query. The target table is its first FROM item.
  const TZQBExprToken* query = ZQBArg(Token, 0);
  AppendSeparator();
  Append(u"INSERT INTO ");
  if (const TZQBExprToken* target = ZQBArg(ZQBArg(query, kFromArg), 0)) BuildName(target);
  // Without a column list (as parsed, before validation lists every
  // column) nothing is written: an empty pair does not read back.
  if (const TZQBExprToken* columns = ZQBArg(query, kColumnListArg); ArgCount(columns) > 0) {
    AppendSeparator();
    Append(u"(");
    for (int32_t i = 0; i < columns->NumArguments(); ++i) {
      if (i > 0) Append(u", ");
      if (const TZQBExprToken* column = columns->Argument(i)) BuildName(column);
    }
    Append(u")");
  }
  // A source query takes the place of the VALUES list, so the method ends here when there is one.
  if (const TZQBExprToken* source = ZQBArg(query, kSourceQueryArg)) {
    AppendSeparator();
    BuildQuery(source, false);
    return;
  }
  AppendSeparator();
  Append(u"VALUES ");
  const TZQBExprToken* values = ZQBArg(query, kValueListArg);
  for (int32_t i = 0; i < ArgCount(values); ++i) {
    if (i > 0) Append(u", ");
    // The parentheses of a row come from its row value token in BuildExprIn, giving VALUES (1, 2),
    // (3, 4).
    BuildExpr(values->Argument(i));
  }
}

void TZQBExprBuilder::BuildUpdate(const TZQBExprToken* Token) {
  const TZQBExprToken* query = ZQBArg(Token, 0);
  AppendSeparator();
  Append(u"UPDATE ");
  const TZQBExprToken* from = ZQBArg(query, kFromArg);
  if (const TZQBExprToken* target = ZQBArg(from, 0)) BuildName(target);
  AppendSeparator();
  Append(u"SET ");
  const TZQBExprToken* columns = ZQBArg(query, kColumnListArg);
  const TZQBExprToken* values = ZQBArg(query, kValueListArg);
  // Targets and values are parallel lists. The loop runs over the targets, and each takes the
  // value at the same index.
  for (int32_t i = 0; i < ArgCount(columns); ++i) {
    if (i > 0) {
      Append(u",");
      AppendSeparator();
    }
    // A target is a column or a row value of columns.
    BuildOperand(columns->Argument(i), kPrimaryLevel);
    Append(u" = ");
    BuildExpr(ZQBArg(values, i));
  }
  // FROM is passed along with WHERE, because conditions on the target may be kept under its FROM
  // item; without it they would be lost from the text. BuildDelete does the same.
  BuildWhereClause(from, ZQBArg(query, kWhereArg));
}

void TZQBExprBuilder::BuildDelete(const TZQBExprToken* Token) {
  const TZQBExprToken* query = ZQBArg(Token, 0);
  AppendSeparator();
  Append(u"DELETE FROM ");
  const TZQBExprToken* from = ZQBArg(query, kFromArg);
  if (const TZQBExprToken* target = ZQBArg(from, 0)) BuildName(target);
  BuildWhereClause(from, ZQBArg(query, kWhereArg));
}

void TZQBExprBuilder::BuildStatement(const TZQBExprToken* Token) {
  if (Token == nullptr) return;
  // A token that is not a statement, a query among them, is written as an expression, so callers
  // can hand in any tree.
  if (Token->TokenType != ttDYNSTATEMENT) {
    BuildExpr(Token);
    return;
  }
  switch (Token->TokenOperator) {
    case toDELETE:
      BuildDelete(Token);
      break;
    case toINSERT:
      BuildInsert(Token);
      break;
    case toUPDATE:
      BuildUpdate(Token);
      break;
    // Other statement operators add nothing to the buffer.
    default:
      break;
  }
}

// ---- Plan annotations -------------------------------------------------------------------

void TZQBExprBuilder::BuildPlanAnnotation(const TZQBExprToken* Token) {
  // Without a name there is no optimizer result to tell, and a condition without a column
  // reference reads no row data to scan.
  if (Token->OptimizeName.empty() || !Token->ContainsColumnRef()) return;
  AppendSeparator();
  AppendSeparator();
  // A nonzero length puts the partial match text in front of the scan text, on the same line.
  if (Token->PartialLength != 0) {
    Append(FormatMessageText(kPartialMatchText, {IntToString(Token->PartialLength)}));
    Append(u" ");
  }
  const std::u16string& name = Token->OptimizeName;
  if (FIncludePlanCosts) {
    const std::u16string count = IntToString(Token->OptimizeCount);
    // The cost is shown as a size in bytes, the count as a plain number.
    const std::u16string cost = FormatByteSize(Token->OptimizeCost);
    // Type 0 is reported as a row scan and type 2 as an index scan; other values get no scan text.
    // A row scan whose LastOptimizeType is not 0 had another choice before, which the text reports
    // as index scans eliminated due to cost.
    if (Token->OptimizeType == 0)
      Append(FormatMessageText(Token->LastOptimizeType != 0 ? kEliminatedCostText
                                                             : kRowScanCostText,
                               {name, count, cost}));
    else if (Token->OptimizeType == 2)
      Append(FormatMessageText(kIndexScanCostText, {name, count, cost}));
  } else {
    if (Token->OptimizeType == 0)
      Append(FormatMessageText(Token->LastOptimizeType != 0 ? kEliminatedText : kRowScanText,
                               {name}));
    else if (Token->OptimizeType == 2)
      Append(FormatMessageText(kIndexScanText, {name}));
  }
  const TZQBExprToken* left = Token->LeftToken();
  const TZQBExprToken* right = Token->RightToken();
  const bool logical = Token->TokenType == ttBINARY &&
                       (Token->TokenOperator == toAND || Token->TokenOperator == toOR) &&
                       left != nullptr && right != nullptr;
  // For an AND or OR the hints belong to its sides, and they are written if the sides differ in
  // scan type or name; names are compared without regard to case. The nil tests in logical matter,
  // because BuildHint reads its token at once.
  if (logical) {
    if (left->OptimizeType != right->OptimizeType ||
        !EqualsIgnoreCase(left->OptimizeName, right->OptimizeName)) {
      BuildHint(left);
      BuildHint(right);
    }
  } else {
    BuildHint(Token);
  }
}

void TZQBExprBuilder::BuildHint(const TZQBExprToken* Token) {
  // A hint goes with a row scan, and only if there is a hint name to fill in as the column part of
  // the text. Token must not be nil.
  if (Token->OptimizeType != 0 || Token->OptimizeHintName.empty()) return;
  AppendSeparator();
  AppendSeparator();
  Append(FormatMessageText(kHintText, {Token->OptimizeName, Token->OptimizeHintName}));
}
