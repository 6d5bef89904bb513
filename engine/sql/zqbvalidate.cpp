// Validater frame: the calling protocol, dispatch through the three handler
// tables, the error raisers and their message forms, the texts of type sets
// and token kinds, name resolution (FROM items, columns, dynamic parameters,
// routine parameters, variables, cursors, statements, labels) and the
// release walks of Unlock. See zqbvalidate.h and engine/sql/README.md.
#include "engine/sql/zqbvalidate.h"

#include <algorithm>

#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbvalidatehelpers.h"
#include "engine/values/zqbdatatype.h"

using zqbvalidate::IsSetMember;

namespace {

// Sets FExpr back to the remembered expression when a call ends, however.
class TExprRestore {
 public:
  // Both members are references, so the value put back is whatever FLast holds when the scope
  // ends, not a copy taken when it began. The two variables must therefore outlive this object;
  // here they are fields of the validater.
  TExprRestore(TZQBCompiledExpr*& Expr, TZQBCompiledExpr* const& Last) : FExpr(Expr), FLast(Last) {}
  ~TExprRestore() { FExpr = FLast; }
  TExprRestore(const TExprRestore&) = delete;
  TExprRestore& operator=(const TExprRestore&) = delete;

 private:
  TZQBCompiledExpr*& FExpr;
  TZQBCompiledExpr* const& FLast;
};

// The valid subtypes of each data type (0 for the types without subtypes).
const std::array<std::bitset<256>, 15>& ValidSubTypes() {
  // Built once, on the first call, and indexed by data type code 0 to 14.
  // TZQBTypeSet::Add(DataType) takes whole rows from it, so a subtype left out here is missing
  // from each set that names only the data type.
  static const std::array<std::bitset<256>, 15> table = [] {
    std::array<std::bitset<256>, 15> t{};
    for (int32_t type = 0; type < 15; ++type) {
      std::bitset<256>& bits = t[type];
      switch (type) {
        case ZQB_DT_CHAR:
        case ZQB_DT_BYTES:
          bits.set(ZQB_ST_VARIABLE).set(ZQB_ST_FIXED).set(ZQB_ST_GUID);
          break;
        case ZQB_DT_BLOB:
          bits.set(0).set(ZQB_ST_CLOB);
          break;
        case ZQB_DT_YEARMONTH_INTERVAL:
          bits.set(ZQB_ST_MONTH).set(ZQB_ST_YEAR).set(ZQB_ST_YEAR_TO_MONTH);
          break;
        case ZQB_DT_DAYTIME_INTERVAL:
          // Day-time subtypes are picked by IsValidDayTimeSubType instead of being listed. The
          // loop starts at 1, so subtype 0 is never a member for this type.
          for (int32_t s = 1; s < 256; ++s)
            if (IsValidDayTimeSubType(s)) bits.set(static_cast<size_t>(s));
          break;
        default:
          bits.set(0);
          break;
      }
    }
    return t;
  }();
  return table;
}

// The names of a type set, in their fixed order.
struct TTypeName {
  int32_t DataType;
  int32_t SubType;  // -1: any
  const char16_t* Name;
};
// The order of the rows is the order of the names in an error text. A row with SubType -1 matches
// when the set holds at least one subtype of that data type; the other rows need their exact
// subtype, so a partly filled type names just the parts it has.
constexpr TTypeName kTypeNames[] = {
    {0, -1, u"NULL"},
    {1, 130, u"Char"},
    {1, 140, u"GUID"},
    {1, 0, u"VarChar"},
    {2, 130, u"Byte"},
    {2, 140, u"GUID"},
    {2, 0, u"VarByte"},
    {3, 150, u"CLOB"},
    {3, 0, u"BLOB"},
    {4, -1, u"Boolean"},
    {5, -1, u"SmallInt"},
    {6, -1, u"Integer"},
    {7, -1, u"BigInt"},
    {8, -1, u"Float"},
    {9, -1, u"Decimal"},
    {10, -1, u"Date"},
    {11, -1, u"Time"},
    {12, -1, u"Timestamp"},
    {13, 4, u"Interval Year"},
    {13, 6, u"Interval Year To Month"},
    {14, 128, u"Interval Day"},
    {14, 192, u"Interval Day To Hour"},
    {14, 224, u"Interval Day To Minute"},
    {14, 240, u"Interval Day To Second"},
    {14, 248, u"Interval Day To MSecond"},
    {14, 64, u"Interval Hour"},
    {14, 96, u"Interval Hour To Minute"},
    {14, 112, u"Interval Hour To Second"},
    {14, 120, u"Interval Hour To MSecond"},
    {14, 32, u"Interval Minute"},
    {14, 48, u"Interval Minute To Second"},
    {14, 56, u"Interval Minute To MSecond"},
    {14, 16, u"Interval Second"},
    {14, 24, u"Interval Second To MSecond"},
    {14, 8, u"Interval MSecond"},
};

// "A", "A or B", "A, B, or C", then " expression".
std::u16string JoinNames(const std::vector<std::u16string>& Names) {
  std::u16string text;
  const size_t n = Names.size();
  for (size_t i = 0; i < n; ++i) {
    // The separator goes in front of each name but the first. Two names give "A or B expression";
    // with three, i = 1 adds ", " and i = 2 adds ", or ", which gives "A, B, or C expression". An
    // empty list leaves just " expression".
    if (i > 0) text += n == 2 ? u" or " : (i == n - 1 ? u", or " : u", ");
    text += Names[i];
  }
  return text + u" expression";
}

// Gives nullptr for a kind without a wording, and TokenKindText then leaves that kind out of the
// message. The three column reference kinds share one wording.
const char16_t* TokenKindName(TZQBTokenType Kind) {
  switch (Kind) {
    case ttARRAYREF: return u"array variable name";
    case ttARRAYELEMENTREF: return u"array variable element name";
    case ttBINARY: return u"binary operator";
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF: return u"column name";
    case ttCONST: return u"constant value";
    case ttCURSORREF: return u"cursor name";
    case ttEXTBINARY: return u"extended binary operator";
    case ttFUNCREF: return u"function name";
    case ttPARAMREF: return u"parameter name";
    case ttQUERY: return u"query";
    case ttROWVALUE: return u"row value";
    case ttSTATEMENTREF: return u"statement name";
    case ttTABLEREF: return u"table name";
    case ttUNARY: return u"unary operator";
    case ttVARIABLEREF: return u"variable name";
    default: return nullptr;
  }
}

// What the root of a compiled expression is: a dynamic statement, a routine
// body or a plain expression.
enum class TRootKind { Statement, Routine, Expression };

// Validate and Unlock both branch on this result, so a root that is validated as a statement,
// routine or expression is also released as one. A new root kind has to be sorted here for both
// walks.
TRootKind RootKind(const TZQBExprToken* Root) {
  switch (Root->TokenType) {
    case ttDYNSTATEMENT:
      return TRootKind::Statement;
    case ttFUNCTION:
    case ttJOB:
    case ttPROCEDURE:
    case ttSCRIPT:
    case ttTRIGGER:
      return TRootKind::Routine;
    default:
      return TRootKind::Expression;
  }
}

}  // namespace

// ---- Type sets ----------------------------------------------------------------

TZQBTypeSet::TZQBTypeSet(std::initializer_list<int32_t> DataTypes) {
  for (int32_t t : DataTypes) Add(t);
}

// The range test comes first because FSubTypes has only 15 rows and bitset::test throws on a
// position above 255. A type or subtype outside the ranges simply counts as not contained.
bool TZQBTypeSet::Contains(int32_t DataType, int32_t SubType) const {
  if (DataType < 0 || DataType > 14 || SubType < 0 || SubType > 255) return false;
  return FSubTypes[DataType].test(static_cast<size_t>(SubType));
}

bool TZQBTypeSet::HasType(int32_t DataType) const {
  return DataType >= 0 && DataType <= 14 && FSubTypes[DataType].any();
}

// Adds the valid subtypes of the type, not all 256 bits, so Contains still refuses a subtype that
// the type does not have. A type outside 0 to 14 is ignored.
TZQBTypeSet& TZQBTypeSet::Add(int32_t DataType) {
  if (DataType >= 0 && DataType <= 14) FSubTypes[DataType] |= ValidSubTypes()[DataType];
  return *this;
}

// Adds just the listed subtypes and does not compare them with ValidSubTypes, so the caller must
// name subtypes that belong to the type. This is how a set takes in part of a type, such as only
// the CLOB side of BLOB in Text().
TZQBTypeSet& TZQBTypeSet::Add(int32_t DataType, std::initializer_list<int32_t> SubTypes) {
  if (DataType < 0 || DataType > 14) return *this;
  for (int32_t s : SubTypes)
    if (s >= 0 && s <= 255) FSubTypes[DataType].set(static_cast<size_t>(s));
  return *this;
}

TZQBTypeSet& TZQBTypeSet::Add(const TZQBTypeSet& Other) {
  for (size_t t = 0; t < FSubTypes.size(); ++t) FSubTypes[t] |= Other.FSubTypes[t];
  return *this;
}

// Works on a copy, so neither operand changes. The shared constant sets below can be combined
// without altering them.
TZQBTypeSet TZQBTypeSet::operator|(const TZQBTypeSet& Other) const {
  TZQBTypeSet result = *this;
  return result.Add(Other);
}

namespace zqbtypes {
// Each set in this namespace is a local static, built on its first call. Sets that start from
// another one, as Numeric does from Integer, therefore do not depend on any order of static
// initialization. The references returned stay valid until program exit.
const TZQBTypeSet& Null() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_NONE};
  return set;
}
const TZQBTypeSet& Text() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_CHAR}.Add(ZQB_DT_BLOB, {ZQB_ST_CLOB});
  return set;
}
const TZQBTypeSet& TextOrLob() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_CHAR, ZQB_DT_BLOB};
  return set;
}
const TZQBTypeSet& BooleanOrInteger() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_BOOLEAN} | Integer();
  return set;
}
const TZQBTypeSet& Integer() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_SMALLINT, ZQB_DT_INTEGER, ZQB_DT_BIGINT};
  return set;
}
const TZQBTypeSet& Numeric() {
  static const TZQBTypeSet set = Integer() | TZQBTypeSet{ZQB_DT_FLOAT, ZQB_DT_DECIMAL};
  return set;
}
const TZQBTypeSet& Intervals() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_YEARMONTH_INTERVAL, ZQB_DT_DAYTIME_INTERVAL};
  return set;
}
// Holds only the intervals made of one field. Ranges such as year to month or day to hour are left
// out, which is the difference from Intervals().
const TZQBTypeSet& SingleFieldIntervals() {
  static const TZQBTypeSet set =
      TZQBTypeSet{}
          .Add(ZQB_DT_YEARMONTH_INTERVAL, {ZQB_ST_YEAR, ZQB_ST_MONTH})
          .Add(ZQB_DT_DAYTIME_INTERVAL,
               {ZQB_ST_DAY, ZQB_ST_HOUR, ZQB_ST_MINUTE, ZQB_ST_SECOND, ZQB_ST_MSECOND});
  return set;
}
const TZQBTypeSet& NumericOrInterval() {
  static const TZQBTypeSet set = Numeric() | Intervals();
  return set;
}
const TZQBTypeSet& NumericDateTimeOrInterval() {
  static const TZQBTypeSet set =
      NumericOrInterval() | TZQBTypeSet{ZQB_DT_DATE, ZQB_DT_TIME, ZQB_DT_TIMESTAMP};
  return set;
}
const TZQBTypeSet& Boolean() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_BOOLEAN};
  return set;
}
const TZQBTypeSet& Date() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_DATE};
  return set;
}
const TZQBTypeSet& Time() {
  static const TZQBTypeSet set = TZQBTypeSet{ZQB_DT_TIME};
  return set;
}
}  // namespace zqbtypes

std::u16string TypeSetText(const TZQBTypeSet& Set) {
  std::vector<std::u16string> names;
  for (const TTypeName& n : kTypeNames) {
    // A negative SubType asks whether the type occurs at all, any other value asks for that exact
    // subtype. A set with members in types 5, 6 and 7 and no others reads "SmallInt, Integer, or
    // BigInt expression".
    const bool present = n.SubType < 0 ? Set.HasType(n.DataType) : Set.Contains(n.DataType, n.SubType);
    if (present) names.emplace_back(n.Name);
  }
  return JoinNames(names);
}

// Names appear in the order the caller lists the kinds. For ttARRAYREF, ttARRAYELEMENTREF and
// ttVARIABLEREF the text is "array variable name, array variable element name, or variable name
// expression".
std::u16string TokenKindText(std::initializer_list<TZQBTokenType> Kinds) {
  std::vector<std::u16string> names;
  for (TZQBTokenType k : Kinds)
    if (const char16_t* name = TokenKindName(k)) names.emplace_back(name);
  return JoinNames(names);
}

// ---- Object and calling protocol ----------------------------------------------

TZQBExprValidater::TZQBExprValidater() {
  // The handler tables belong to the object and are filled before any Validate can dispatch
  // through them. ValidateStatement and ValidateControl only read them.
  FillFunctionsTable();
  FillStatementTables();
}

TZQBExprValidater::~TZQBExprValidater() = default;

// Has to come before each Validate or Unlock, because both set FExpr back to FLastExpr when they
// end. An Unlock that follows a Validate on the same expression needs an Initialize of its own.
// The parameter numbering, the parameter operator and the list of secret operands start afresh
// here, while the required type is left as it was.
void TZQBExprValidater::Initialize(TZQBCompiledExpr* ExprToValidate) {
  FLastExpr = FExpr;
  FExpr = ExprToValidate;
  FParamOperator = toINPUT;
  FParamNum = 1;
  FTransformBooleans = false;
  FSecretOperands.clear();
}

void TZQBExprValidater::Validate() {
  TExprRestore restore(FExpr, FLastExpr);
  if (FExpr == nullptr) return;
  TZQBExprToken* root = FExpr->Tokens();
  if (root == nullptr) return;
  switch (RootKind(root)) {
    case TRootKind::Statement:
      ValidateStatement(root);
      break;
    case TRootKind::Routine:
      ValidateRoutine(root);
      break;
    case TRootKind::Expression: {
      ValidateExpression(root);
      // A required data type of 0 means the caller accepts any result, so the type check at the
      // end is left out. It concerns plain expressions only; statements and routines never reach
      // it.
      if (FRequiredDataType == 0) break;
      // The root is fetched again instead of reusing the pointer from above, so that a root put in
      // place during validation is the one whose type is checked.
      root = FExpr->Tokens();
      const bool lob = root->DataType() == ZQB_DT_BLOB;
      CheckTypeSet(root, AssignableTypeSet(lob, FRequiredDataType, FRequiredSubType));
      break;
    }
  }
}

// Walks the tree by the same three root kinds as Validate, but closes the databases held by tokens
// instead of checking anything. An absent expression or an empty tree is a normal case and does
// nothing.
void TZQBExprValidater::Unlock() {
  TExprRestore restore(FExpr, FLastExpr);
  if (FExpr == nullptr) return;
  TZQBExprToken* root = FExpr->Tokens();
  if (root == nullptr) return;
  switch (RootKind(root)) {
    case TRootKind::Statement:
      ReleaseStatement(root);
      break;
    case TRootKind::Routine:
      ReleaseRoutine(root);
      break;
    case TRootKind::Expression:
      ReleaseExpression(root);
      break;
  }
}

bool TZQBExprValidater::IsTextIndexedColumn(TZQBExprToken* Token) {
  return FExpr != nullptr && FExpr->IsTextIndexedColumn(Token);
}

// ---- Dispatch -------------------------------------------------------------------

void TZQBExprValidater::ValidateStatement(TZQBExprToken* Token) {
  const int32_t op = Token->TokenOperator;
  // The operator is turned into a table index by subtracting the first statement operator, so the
  // range test is what keeps the index inside the table. An operator outside the range, or one
  // with a null entry, passes without a check and without an error.
  if (op < ZQB_FIRST_STATEMENT || op > ZQB_LAST_STATEMENT) return;
  const THandler handler = FStatementsTable[op - ZQB_FIRST_STATEMENT];
  if (handler != nullptr) (this->*handler)(Token);
}

void TZQBExprValidater::ValidateControl(TZQBExprToken* Token) {
  const int32_t op = Token->TokenOperator;
  // Same scheme as ValidateStatement, with the control operators as the range and their own table.
  if (op < ZQB_FIRST_CONTROL || op > ZQB_LAST_CONTROL) return;
  const THandler handler = FControlsTable[op - ZQB_FIRST_CONTROL];
  if (handler != nullptr) (this->*handler)(Token);
}

void TZQBExprValidater::NoCheck(TZQBExprToken*) {}

// ---- Errors -----------------------------------------------------------------------

std::u16string TZQBExprValidater::TokenText(TZQBExprToken* Token) {
  // Climbs from the token to the root, so a token nested anywhere inside a secret operand also
  // gives the redacted text. Operands are matched by pointer; a copy of a secret operand would
  // have to be entered in FSecretOperands itself.
  for (const TZQBExprToken* t = Token; t != nullptr; t = t->UpperToken)
    if (std::find(FSecretOperands.begin(), FSecretOperands.end(), t) != FSecretOperands.end())
      return ZQB_REDACTED_SECRET;
  return FExpr->Build(Token, false, false, false);
}

// Does not return on any path, and the callers count on it: ResolveDynamicParameter, for one, uses
// its list right after the null test that raises. The position comes from the first token of the
// expression, so an error in a + b points at a. Without a token the line and column are 0.
void TZQBExprValidater::RaiseAt(TZQBExprToken* Token, const std::u16string& Message) {
  TZQBExprToken* first = Token != nullptr ? Token->GetFirstToken() : nullptr;
  const int32_t line = first != nullptr ? first->Line : 0;
  const int32_t column = first != nullptr ? first->Col : 0;
  if (FExpr != nullptr) FExpr->ExpressionError(Message, line, column);
  // ExpressionError of a compiled expression never returns; a base one does.
  throw EZQBException(ZQB_EXPRESSION_ERROR, Message, line, column);
}

void TZQBExprValidater::TypeSetError(TZQBExprToken* Token, const TZQBTypeSet& Set) {
  RaiseAt(Token, FormatMessageText(u"Expected %s but instead found %s",
                                   {TypeSetText(Set), TokenText(Token)}));
}

void TZQBExprValidater::ExpectedError(TZQBExprToken* Token, const std::u16string& What) {
  RaiseAt(Token, FormatMessageText(u"Expected %s but instead found %s", {What, TokenText(Token)}));
}

void TZQBExprValidater::TokenKindError(TZQBExprToken* Token,
                                       std::initializer_list<TZQBTokenType> Kinds) {
  RaiseAt(Token, FormatMessageText(u"Expected %s but instead found %s",
                                   {TokenKindText(Kinds), TokenText(Token)}));
}

void TZQBExprValidater::InvalidExpressionError(TZQBExprToken* Token, const std::u16string& Reason) {
  RaiseAt(Token,
          FormatMessageText(u"Invalid expression %s found, %s", {TokenText(Token), Reason}));
}

// ---- Shared checks ------------------------------------------------------------------

void TZQBExprValidater::CheckTypeSet(TZQBExprToken* Token, const TZQBTypeSet& Set) {
  // Type and subtype must both fit. A BLOB with a subtype other than CLOB fails against Text(),
  // for instance, although that set does hold part of the BLOB type.
  if (!Set.Contains(Token->DataType(), Token->SubType())) TypeSetError(Token, Set);
}

void TZQBExprValidater::CheckTokenKind(TZQBExprToken* Token,
                                       std::initializer_list<TZQBTokenType> Kinds) {
  for (TZQBTokenType k : Kinds)
    if (Token->TokenType == k) return;
  TokenKindError(Token, Kinds);
}

void TZQBExprValidater::CheckArgumentKinds(TZQBExprToken* Token,
                                           std::initializer_list<TZQBTokenType> Kinds) {
  // Empty argument slots are skipped, so an optional argument that was left out does not count as
  // one of the wrong kind.
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (Token->Argument(i) != nullptr) CheckTokenKind(Token->Argument(i), Kinds);
}

void TZQBExprValidater::CheckNoRowValue(TZQBExprToken* Token) {
  if (Token->TokenType == ttROWVALUE) InvalidExpressionError(Token, u"row values not allowed");
}

void TZQBExprValidater::CheckNoArrayRef(TZQBExprToken* Token) {
  if (Token->TokenType == ttARRAYREF)
    InvalidExpressionError(Token, u"array references not allowed");
}

void TZQBExprValidater::CheckNoBlob(TZQBExprToken* Token) {
  if (Token->DataType() == ZQB_DT_BLOB)
    InvalidExpressionError(Token, u"BLOB expressions not allowed");
}

void TZQBExprValidater::CheckNotNullConstant(TZQBExprToken* Token) {
  if (Token->NullConstant())
    InvalidExpressionError(Token, u"a constant NULL value is not allowed as a SELECT expression");
}

// A query counts as a row value only with more than one visible select column; with a single one
// it stands for a plain value. A null token is no row value.
bool TZQBExprValidater::IsRowValue(const TZQBExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType == ttROWVALUE) return true;
  return Token->TokenType == ttQUERY && RowValueCount(Token) > 1;
}

// For a query this counts the select columns that are not hidden, for any other token simply its
// arguments. The number is thus meaningful only for row values and queries, and the token must not
// be null.
int32_t TZQBExprValidater::RowValueCount(const TZQBExprToken* Token) {
  if (Token->TokenType != ttQUERY) return Token->NumArguments();
  const TZQBExprToken* list = ZQBArg(Token, 2);
  int32_t count = 0;
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
    if (list->Argument(i) != nullptr && !list->Argument(i)->Hidden) ++count;
  return count;
}

// Index counts visible columns only, in step with RowValueCount. With the select list a, hidden b,
// c, index 1 gives c: a raises the counter to 1, b is skipped, and c meets 1 == 1. An index past
// the last visible column gives nullptr.
TZQBExprToken* TZQBExprValidater::RowValueMember(TZQBExprToken* Token, int32_t Index) {
  if (Token->TokenType != ttQUERY) return ZQBArg(Token, Index);
  TZQBExprToken* list = ZQBArg(Token, 2);
  int32_t visible = 0;
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    TZQBExprToken* column = list->Argument(i);
    if (column == nullptr || column->Hidden) continue;
    if (visible++ == Index) return column;
  }
  return nullptr;
}

void TZQBExprValidater::CopySourceType(TZQBExprToken* Token) {
  if (Token->SourceToken != nullptr) Token->AssignType(Token->SourceToken);
}

// ---- Name resolution ---------------------------------------------------------------------

void TZQBExprValidater::ResolveSourceColumn(TZQBExprToken* Token) {
  // The search starts at the token's own query and moves outward, in two passes. The first
  // compares a qualifier with correlation names, and with the table name where an item has none;
  // the second compares it with table names throughout. With FROM orders o, the qualifier o is
  // found in pass 1 and orders only in pass 2. The whole outward chain is tried in pass 1 first,
  // so a correlation name further out is preferred to a table name hidden behind another
  // correlation name.
  const bool qualified = !Token->SourceName.empty();
  for (int32_t pass = 1; pass <= 2; ++pass) {
    TZQBExprToken* query = Token->FindQueryToken();
    while (query != nullptr) {
      TZQBExprToken* from = ZQBArg(query, ZQB_QUERY_FROM_ARG);
      for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
        TZQBExprToken* item = from->Argument(i);
        if (item == nullptr) continue;
        bool found;
        if (qualified) {
          if (pass == 1 && !item->CorrelationName.empty())
            found = EqualsIgnoreCase(item->CorrelationName, Token->SourceName);
          else
            found = EqualsIgnoreCase(item->Name, Token->SourceName);
        } else if (Token->Name != u"*") {
          // Without a qualifier the first item in FROM order that has the column is taken, and the
          // search goes no further.
          found = FExpr->TableHasColumn(item, Token);
        } else {
          // A bare * has no column to look up, so it is bound to the first FROM item met.
          found = true;
        }
        if (found) {
          Token->SourceToken = item;
          return;
        }
      }
      const TZQBExprToken* parent = query->UpperToken;
      // A member of a set operation moves on through FindPlainQueryToken and is not marked as
      // correlated by that step.
      if (IsSetMember(query)) {
        query = query->FindPlainQueryToken();
        continue;
      }
      const TZQBExprToken* grand = parent != nullptr ? parent->UpperToken : nullptr;
      const bool derived = parent != nullptr && parent->TokenType == ttTABLEREF &&
                           parent->TokenOperator == toDERIVED;
      // The outward search ends at a query without a parent, at the query of a derived table, and
      // at a query that belongs to a CREATE. The items of an enclosing query are therefore not
      // visible from inside a derived table.
      if (parent == nullptr || derived || (grand != nullptr && grand->TokenOperator == toCREATE))
        break;
      // The search is about to leave this query for the one around it, which is what the mark
      // records.
      query->TokenOperator = toCORRELATED;
      query = query->FindQueryToken();
    }
  }
  // Only a qualified name raises here. An unqualified one returns with SourceToken unchanged, so
  // the caller has to test it, as ResolveColumnName does.
  if (qualified) TokenKindError(Token, {ttCOLUMNREF});
}

void TZQBExprValidater::ResolveColumnName(TZQBExprToken* Token, TZQBTokenType Kind, bool Flag) {
  // A column reference with no source, no qualifier and no default schema or table cannot be bound
  // to anything. Changing its type to ttNONE makes the checks below fail on purpose, which yields
  // the error text. Inside a query the message asks for the expected kind, as in "Expected column
  // name expression"; outside one a bare name could only have been a variable, so it lists the
  // array and variable kinds.
  if (Token->TokenType == ttCOLUMNREF && Token->SourceToken == nullptr &&
      Token->SourceName.empty() && FExpr->GetDefaultSchemaName(Token).empty() &&
      FExpr->GetDefaultTableName(Token).empty()) {
    Token->TokenType = ttNONE;
    if (Token->FindQueryToken() != nullptr) CheckTokenKind(Token, {Kind});
    CheckTokenKind(Token, {ttARRAYREF, ttARRAYELEMENTREF, ttVARIABLEREF});
  }
  CheckTokenKind(Token, {Kind});
  FExpr->ResolveColumnReference(Token, Kind, Flag);
}

// Dynamic parameters are declared in argument 0 of the outermost query, however deep the reference
// sits. A reference does not look for an existing entry: each call creates a new parameter and
// binds the token to it.
void TZQBExprValidater::ResolveDynamicParameter(TZQBExprToken* Token) {
  TZQBExprToken* query = Token->FindOuterQueryToken();
  TZQBExprToken* list = ZQBArg(query, 0);
  if (list == nullptr)
    InvalidExpressionError(Token, u"the referenced dynamic parameter does not exist");
  // The Position of the list serves as the insertion point and is clamped so that it stays within
  // 0 to the number of arguments. With three arguments and Position 1, the new parameter goes in
  // at index 1 and Position becomes 2, so the next one follows it.
  const int32_t position = std::clamp(list->Position, 0, list->NumArguments());
  TZQBTokenPtr parameter(new TZQBExprToken());
  parameter->TokenType = ttDYNPARAM;
  parameter->TokenOperator = FParamOperator;
  parameter->Position = position;
  parameter->Name = u"Parameter" + IntToString(FParamNum);
  parameter->AssignPos(Token);
  // The token keeps a plain pointer while the list takes over ownership on the next line. The
  // pointer has to be stored first, since parameter is empty after release().
  Token->SourceToken = parameter.get();
  list->InsertArgument(position, parameter.release());
  list->Position = position + 1;
  ++FParamNum;
}

// Looks only at the nearest routine's parameter list, in argument 0, ignoring case. With
// RaiseError false the caller gets a plain false and can go on to try the name as something else.
bool TZQBExprValidater::ResolveParameter(TZQBExprToken* Token, bool RaiseError) {
  const TZQBExprToken* routine = Token->FindRoutineToken();
  const TZQBExprToken* list = ZQBArg(routine, 0);
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    TZQBExprToken* parameter = list->Argument(i);
    if (parameter != nullptr && EqualsIgnoreCase(parameter->Name, Token->Name)) {
      Token->SourceToken = parameter;
      return true;
    }
  }
  if (RaiseError) InvalidExpressionError(Token, u"the referenced parameter does not exist");
  return false;
}

bool TZQBExprValidater::ResolveVariable(TZQBExprToken* Token, bool RaiseError) {
  const bool indexed = ZQBArg(Token, 0) != nullptr;
  // Blocks are searched from the innermost outward, so an inner declaration hides an outer one of
  // the same name. Argument 0 of a block holds its declarations, and argument 0 of each
  // declaration the items it declares.
  for (TZQBExprToken* block = Token->FindBlockToken(); block != nullptr;
       block = block->FindBlockToken()) {
    const TZQBExprToken* declarations = ZQBArg(block, 0);
    for (int32_t d = 0; declarations != nullptr && d < declarations->NumArguments(); ++d) {
      const TZQBExprToken* items = ZQBArg(declarations->Argument(d), 0);
      for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
        TZQBExprToken* item = items->Argument(i);
        if (item == nullptr || !EqualsIgnoreCase(item->Name, Token->Name)) continue;
        // The declaration decides the token's kind. An array gives an element reference when the
        // token has an index and a whole-array reference when it has none. A plain variable does
        // not match an indexed token, so for x with an index the search passes over a variable x
        // and may still find an array x in an outer block.
        if (item->TokenType == ttARRAY) {
          Token->TokenType = indexed ? ttARRAYELEMENTREF : ttARRAYREF;
        } else if (item->TokenType == ttVARIABLE && !indexed) {
          Token->TokenType = ttVARIABLEREF;
        } else {
          continue;
        }
        Token->SourceToken = item;
        return true;
      }
    }
  }
  if (RaiseError) InvalidExpressionError(Token, u"the referenced variable does not exist");
  return false;
}

void TZQBExprValidater::ResolveCursor(TZQBExprToken* Token) {
  for (TZQBExprToken* block = Token->FindBlockToken(); block != nullptr;
       block = block->FindBlockToken()) {
    const TZQBExprToken* declarations = ZQBArg(block, 0);
    for (int32_t d = 0; declarations != nullptr && d < declarations->NumArguments(); ++d) {
      // Only the first item of a declaration is looked at, because a cursor is expected there and
      // nowhere else. Compare ResolveVariable, which walks the whole item list.
      TZQBExprToken* first = ZQBArg(ZQBArg(declarations->Argument(d), 0), 0);
      if (first != nullptr && first->TokenType == ttCURSOR &&
          EqualsIgnoreCase(first->Name, Token->Name)) {
        Token->SourceToken = first;
        return;
      }
    }
  }
  InvalidExpressionError(Token, u"the referenced cursor does not exist");
}

void TZQBExprValidater::ResolveStatement(TZQBExprToken* Token) {
  for (TZQBExprToken* block = Token->FindBlockToken(); block != nullptr;
       block = block->FindBlockToken()) {
    const TZQBExprToken* declarations = ZQBArg(block, 0);
    for (int32_t d = 0; declarations != nullptr && d < declarations->NumArguments(); ++d) {
      const TZQBExprToken* items = ZQBArg(declarations->Argument(d), 0);
      TZQBExprToken* first = ZQBArg(items, 0);
      // A statement name can be introduced in two ways: by a cursor declaration, whose argument 1
      // carries it, or by an item of kind ttSTATEMENT, which the loop below finds. Either way
      // SourceToken is the token that bears the name.
      if (first != nullptr && first->TokenType == ttCURSOR) {
        TZQBExprToken* statement = ZQBArg(first, 1);
        if (statement != nullptr && EqualsIgnoreCase(statement->Name, Token->Name)) {
          Token->SourceToken = statement;
          return;
        }
      }
      for (int32_t i = 0; items != nullptr && i < items->NumArguments(); ++i) {
        TZQBExprToken* item = items->Argument(i);
        if (item != nullptr && item->TokenType == ttSTATEMENT &&
            EqualsIgnoreCase(item->Name, Token->Name)) {
          Token->SourceToken = item;
          return;
        }
      }
    }
  }
  InvalidExpressionError(Token, u"the referenced statement does not exist");
}

void TZQBExprValidater::ResolveLabel(TZQBExprToken* Token) {
  const bool labeled = !Token->Name.empty();
  TZQBExprToken* block = Token->FindBlockToken();
  // RETRY ignores any label and takes the outermost block: the loop overwrites the result at each
  // level until no enclosing block is left. Outside any block it falls through to the errors at
  // the end.
  if (Token->TokenOperator == toRETRY) {
    TZQBExprToken* outermost = nullptr;
    for (; block != nullptr; block = block->FindBlockToken()) outermost = block;
    if (outermost != nullptr) {
      Token->SourceToken = outermost;
      return;
    }
  } else {
    // Without a label the innermost loop is the target, also from inside a
    // BEGIN ... END block in the loop's body; a LEAVE outside any loop
    // leaves the innermost block.
    if (!labeled) {
      for (TZQBExprToken* inner = block; inner != nullptr; inner = inner->FindBlockToken()) {
        TZQBExprToken* loop = inner->UpperToken;
        if (loop != nullptr && (loop->TokenOperator == toLOOP || loop->TokenOperator == toREPEAT ||
                                loop->TokenOperator == toWHILE)) {
          Token->SourceToken = loop;
          return;
        }
      }
    }
    for (; block != nullptr; block = block->FindBlockToken()) {
      // A named block is tried before the loop that contains it, so when both bear the same label
      // the block is the target.
      if (block->TokenOperator == toNAMED &&
          (!labeled || EqualsIgnoreCase(Token->Name, block->Name))) {
        // A block that is not a loop body has nothing to repeat, so it can be the target of LEAVE
        // but not of ITERATE. The match ends in an error here and the search does not go on to an
        // outer loop.
        if (Token->TokenOperator == toITERATE)
          InvalidExpressionError(Token, u"ITERATE not allowed in non-looping statement block");
        Token->SourceToken = block;
        return;
      }
      TZQBExprToken* loop = block->UpperToken;
      if (loop != nullptr && (loop->TokenOperator == toLOOP || loop->TokenOperator == toREPEAT ||
                              loop->TokenOperator == toWHILE)) {
        if (!labeled || EqualsIgnoreCase(loop->Name, Token->Name)) {
          Token->SourceToken = loop;
          return;
        }
      }
    }
  }
  if (labeled) InvalidExpressionError(Token, u"the referenced label does not exist");
  // Reached only without a label, since the line above does not return.
  InvalidExpressionError(Token, u"ITERATE or LEAVE not allowed outside of block");
}

// Only COLLATE clauses among the direct arguments are looked at. The name in argument 0 of each is
// resolved as a collation reference.
void TZQBExprValidater::CheckCollations(TZQBExprToken* Token) {
  for (int32_t i = 0; i < Token->NumArguments(); ++i) {
    TZQBExprToken* clause = Token->Argument(i);
    if (clause == nullptr || clause->TokenOperator != toCOLLATE) continue;
    if (TZQBExprToken* reference = ZQBArg(clause, 0))
      ResolveColumnName(reference, ttCOLLATIONREF, true);
  }
}

// Rewrites a value that stands where a condition is expected as a comparison with TRUE, so a AND b
// becomes (a = TRUE) AND (b = TRUE) once it has been called on both operands. Types other than
// Boolean and the integers are left alone.
void TZQBExprValidater::TransformBoolean(TZQBExprToken* Token) {
  switch (Token->DataType()) {
    case ZQB_DT_BOOLEAN:
    case ZQB_DT_SMALLINT:
    case ZQB_DT_INTEGER:
    case ZQB_DT_BIGINT:
      break;
    default:
      return;
  }
  // The parent tells whether the token stands as a condition. Below AND, OR, NOT or a parent
  // without an operator, or at the root, it is rewritten; an operand of another operator, as in a
  // + 1, and a member of a row value keep their form.
  const TZQBExprToken* parent = Token->UpperToken;
  if (parent != nullptr) {
    if (parent->TokenType == ttROWVALUE) return;
    const TZQBTokenOperator op = parent->TokenOperator;
    if (op != toNONE && op != toAND && op != toNOT && op != toOR) return;
  }
  // Token itself becomes the comparison and its old content moves into a new left operand. The
  // parent's pointer to Token thus stays valid and needs no update.
  TZQBTokenPtr left(Token->Create());
  left->Assign(Token, true);
  TZQBTokenPtr right(new TZQBExprToken());
  right->TokenType = ttCONST;
  right->SetDataType(ZQB_DT_BOOLEAN);
  right->TokenConstant = u"TRUE";
  right->AssignPos(Token);
  // The copy took over the operands and arguments.
  Token->SetLeftToken(nullptr);
  Token->SetRightToken(nullptr);
  // The slots are emptied before the count drops to 0, so that Token no longer refers to arguments
  // that now belong to the copy.
  for (int32_t i = 0; i < Token->NumArguments(); ++i) Token->SetArgument(i, nullptr);
  Token->SetNumArguments(0);
  Token->TokenType = ttBINARY;
  Token->TokenOperator = toEQ;
  // What described the old value is cleared, since Token is now an = node of type Boolean. A
  // leftover name, source or constant would describe the left operand and not the comparison.
  Token->TokenConstant.clear();
  Token->Name.clear();
  Token->SourceName.clear();
  Token->SourceToken = nullptr;
  Token->Parentheses = false;
  Token->SetDataType(ZQB_DT_BOOLEAN);
  Token->SetSubType(0);
  Token->Collation = 0;
  Token->SetLeftToken(left.release());
  Token->SetRightToken(right.release());
}

// ---- Release walks -------------------------------------------------------------------------

void TZQBExprValidater::ReleaseStatement(TZQBExprToken* Token) {
  // The token's ID decides where a CREATE or ALTER keeps what has to be released: a routine in
  // argument 0, a query inside the clause in argument 1, or a query directly in argument 1. Any
  // other ID has nothing to walk.
  switch (Token->TokenOperator) {
    case toALTER:
    case toCREATE:
      switch (Token->TokenID) {
        case 3:
        case 5:
        case 8:
        case 13:
          if (TZQBExprToken* routine = ZQBArg(Token, 0)) ReleaseRoutine(routine);
          break;
        case 10:
          if (TZQBExprToken* as = ZQBArg(Token, 1)) {
            TZQBExprToken* query = ZQBArg(as, 0);
            if (query != nullptr && query->TokenType == ttQUERY) ReleaseQuery(query);
          }
          break;
        case 15:
          if (TZQBExprToken* query = ZQBArg(Token, 1)) ReleaseQuery(query);
          break;
        default:
          break;
      }
      break;
    case toDELETE:
    case toINSERT:
    case toUPDATE: {
      // DELETE, INSERT and UPDATE keep their parts in one clause laid out like a query, with the
      // target table as the first FROM item and the condition in argument 7.
      TZQBExprToken* clause = ZQBArg(Token, 0);
      if (clause == nullptr) break;
      TZQBExprToken* target = ZQBArg(ZQBArg(clause, ZQB_QUERY_FROM_ARG), 0);
      if (target != nullptr) {
        // Arguments 1 and 2 of the target are its conditions and its joins. A join is no
        // expression of its own, so its arguments are released one by one. The target's database
        // is closed after both lists.
        for (int32_t k = 1; k <= 2; ++k) {
          TZQBExprToken* list = ZQBArg(target, k);
          for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
            TZQBExprToken* item = list->Argument(i);
            if (item != nullptr && item->TokenType == ttJOIN) {
              for (int32_t j = 0; j < item->NumArguments(); ++j) ReleaseExpression(item->Argument(j));
            } else {
              ReleaseExpression(item);
            }
          }
        }
        FExpr->CloseTokenDatabase(target);
      }
      if (Token->TokenOperator == toINSERT) {
        // An INSERT takes its rows either from a query in argument 4 or from the expression in
        // argument 3, and only the one in use is walked.
        if (TZQBExprToken* query = ZQBArg(clause, 4))
          ReleaseQuery(query);
        else
          ReleaseExpression(ZQBArg(clause, 3));
      } else {
        if (Token->TokenOperator == toUPDATE) ReleaseExpression(ZQBArg(clause, 3));
        ReleaseExpression(ZQBArg(clause, 7));
      }
      break;
    }
    default:
      break;
  }
}

void TZQBExprValidater::ReleaseRoutine(TZQBExprToken* Token) {
  // The body in argument 5 is walked only when argument 4 is empty.
  if (ZQBArg(Token, 4) == nullptr) {
    if (TZQBExprToken* body = ZQBArg(Token, 5)) ReleaseBlock(body);
  }
}

void TZQBExprValidater::ReleaseBlock(TZQBExprToken* Token) {
  auto release = [this](TZQBExprToken* statement) {
    if (statement == nullptr) return;
    if (statement->TokenType == ttBLOCK)
      ReleaseBlock(statement);
    else
      ReleaseControl(statement);
  };
  // Arguments 1 and 3 are lists of statements, argument 2 is a single one. The declarations in
  // argument 0 are not visited.
  for (int32_t k : {1, 3}) {
    TZQBExprToken* list = ZQBArg(Token, k);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) release(list->Argument(i));
  }
  if (TZQBExprToken* single = ZQBArg(Token, 2)) ReleaseControl(single);
}

// Accepts a block as well as a control statement, so callers can pass a branch or a body without
// testing its kind. Operators not listed in the switch are passed over.
void TZQBExprValidater::ReleaseControl(TZQBExprToken* Token) {
  if (Token->TokenType == ttBLOCK) {
    ReleaseBlock(Token);
    return;
  }
  switch (Token->TokenOperator) {
    case toCALL:
      if (TZQBExprToken* procedure = ZQBArg(Token, 0)) {
        // The procedure's arguments are released before its own database is closed, the same order
        // as for a UDF call in ReleaseExpression.
        for (int32_t i = 0; i < procedure->NumArguments(); ++i)
          ReleaseExpression(procedure->Argument(i));
        FExpr->CloseTokenDatabase(procedure);
      }
      break;
    case toCASE:
    case toIF:
      // The branches are walked as control statements, and each of them may again hold a block or
      // a nested IF.
      if (TZQBExprToken* branches = ZQBArg(Token, 1)) {
        for (int32_t i = 0; i < branches->NumArguments(); ++i) {
          TZQBExprToken* branch = branches->Argument(i);
          if (branch != nullptr) ReleaseControl(branch);
        }
      }
      break;
    case toLOOP:
    case toREPEAT:
      if (TZQBExprToken* block = ZQBArg(Token, 0)) ReleaseBlock(block);
      break;
    case toWHILE:
      if (TZQBExprToken* block = ZQBArg(Token, 1)) ReleaseBlock(block);
      break;
    case toUSEDB:
      if (TZQBExprToken* database = ZQBArg(Token, 0)) FExpr->EndUseDatabase(database);
      break;
    default:
      break;
  }
}

// Null is accepted, so callers can pass optional arguments straight through. Descends into
// operands and arguments, and reaches a database at a UDF call or through a subquery handed to
// ReleaseQuery. Constants, names and the other leaf kinds end the walk.
void TZQBExprValidater::ReleaseExpression(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  switch (Token->TokenType) {
    case ttBINARY:
      ReleaseExpression(Token->LeftToken());
      ReleaseExpression(Token->RightToken());
      break;
    case ttUNARY:
      ReleaseExpression(Token->LeftToken());
      break;
    case ttEXTBINARY:
    case ttROWVALUE:
    case ttCLAUSE:
      for (int32_t i = 0; i < Token->NumArguments(); ++i) ReleaseExpression(Token->Argument(i));
      break;
    case ttFUNCREF:
      for (int32_t i = 0; i < Token->NumArguments(); ++i) ReleaseExpression(Token->Argument(i));
      if (Token->TokenOperator == toUDF) FExpr->CloseTokenDatabase(Token);
      break;
    case ttQUERY:
      ReleaseQuery(Token);
      break;
    default:
      break;
  }
}

void TZQBExprValidater::ReleaseQuery(TZQBExprToken* Token) {
  if (TZQBExprToken* list = ZQBArg(Token, 2)) {
    // Each select column wraps its expression in argument 0, so it is that argument and not the
    // column that is released.
    for (int32_t i = 0; i < list->NumArguments(); ++i)
      ReleaseExpression(ZQBArg(list->Argument(i), 0));
  }
  if (TZQBExprToken* from = ZQBArg(Token, ZQB_QUERY_FROM_ARG)) {
    for (int32_t i = 0; i < from->NumArguments(); ++i) {
      TZQBExprToken* item = from->Argument(i);
      if (item == nullptr) continue;
      // The item's conditions, joins and derived query go first and its own database is closed
      // last, after everything below it has been walked.
      if (TZQBExprToken* conditions = ZQBArg(item, 1)) ReleaseExpression(conditions);
      if (TZQBExprToken* joins = ZQBArg(item, 2)) {
        for (int32_t j = 0; j < joins->NumArguments(); ++j) {
          TZQBExprToken* join = joins->Argument(j);
          for (int32_t c = 0; join != nullptr && c < join->NumArguments(); ++c)
            ReleaseExpression(join->Argument(c));
        }
      }
      TZQBExprToken* derived = ZQBArg(item, 0);
      if (derived != nullptr && derived->TokenType == ttQUERY) ReleaseQuery(derived);
      FExpr->CloseTokenDatabase(item);
    }
  }
  ReleaseExpression(ZQBArg(Token, 7));
  // GROUP BY, HAVING and ORDER BY hold expressions of their own while a
  // failed validation left them unbound (a bound one no longer opens any).
  for (int32_t k : {8, 11}) {
    TZQBExprToken* list = ZQBArg(Token, k);
    for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
      ReleaseExpression(ZQBArg(list->Argument(i), 0));
  }
  ReleaseExpression(ZQBArg(Token, 9));
  // Argument 10 holds a further query, which is released the same way, so a chain of them is
  // followed to its end.
  if (TZQBExprToken* next = ZQBArg(Token, 10)) ReleaseQuery(next);
}
