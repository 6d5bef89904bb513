// Filter expressions and their optimisation hooks. See zqbfilterexpr.h.
//
// OptimizeCondition decides one elementary condition for the optimisation
// pass of engine/sql/zqboptimizer.cpp, which walks the tree, combines AND
// and OR, applies the no-index threshold and reorders AND chains:
//
//   no column at all     evaluated; False under an AND selects nothing
//                        (count 0, cost 0), anything else keeps the
//                        row-scan figures the pass set
//   comparison, BETWEEN, the column side's smallest-key index (level 2,
//   IN, IS [NOT] NULL,   "table.index"), or none: the column's SQL text
//   LIKE                 becomes the hint and the condition stays a row
//                        scan; with cost optimisation the value sides are
//                        evaluated and the index navigator estimates the
//                        rows (NOT IN: every key of the index)
//   CONTAINS family      the first text index on the column; counts by
//                        its search words
//
// The evaluator's context is pushed around each decision with the cursor's
// table manager's context and no current row.
#include "engine/local/cursors/zqbfilterexpr.h"

#include <string>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbwords.h"
#include "engine/local/cursors/zqbfilternav.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/sql/zqboptimizer.h"
#include "engine/sql/zqbparser.h"
#include "engine/sql/zqbtreeops.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/values/zqbvalue.h"

namespace {

// The Boolean data type a filter condition must have.
constexpr int32_t kBooleanDataType = 4;

// The evaluation of one decision: the session's evaluator (the filter's,
// else the table manager's owner's) with the table manager's context and no
// current row, popped on every way out.
class TConditionEvaluation {
 public:
  TConditionEvaluation(TZQBExprFilter* Filter, TZQBVirtualTableManager* Manager)
      : FLocal(Filter != nullptr ? Filter->Evaluator() : nullptr), FOwner(Manager->Owner()) {
    TZQBEvaluatorContext context = Manager->Context();
    context.CurrentRowValues = nullptr;
    if (FLocal != nullptr)
      FPrevious = FLocal->PushContext(&context);
    else
      FOwner->PushContext(context);
  }
  ~TConditionEvaluation() {
    if (FLocal != nullptr)
      FLocal->PopContext(FPrevious);
    else
      FOwner->PopContext();
  }
  TConditionEvaluation(const TConditionEvaluation&) = delete;
  TConditionEvaluation& operator=(const TConditionEvaluation&) = delete;

  void Evaluate(TZQBExprToken* Token) {
    if (Token == nullptr) return;
    if (FLocal != nullptr)
      FLocal->Evaluate(Token);
    else
      FOwner->Evaluator().Evaluate(Token);
  }
  // Every argument from First on.
  void EvaluateArguments(TZQBExprToken* Token, int32_t First) {
    for (int32_t i = First; i < Token->NumArguments(); ++i) Evaluate(Token->Argument(i));
  }

 private:
  TZQBLocalExprEvaluator* FLocal;
  TZQBTableManagerOwner* FOwner;
  TZQBEvaluatorContext* FPrevious = nullptr;
};

bool IsAndToken(const TZQBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttBINARY && Token->TokenOperator == toAND;
}

bool IsIndexedComparison(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toEQ:
    case toGE:
    case toGT:
    case toLE:
    case toLT:
    case toNE:
      return true;
    default:
      return false;
  }
}

bool IsContainsOperator(TZQBTokenOperator Operator) {
  return Operator == toCONTAINS || Operator == toCONTAINSANY || Operator == toNOTCONTAINS ||
         Operator == toNOTCONTAINSANY;
}

// A value's text, empty for NULL or no value.
std::u16string ValueText(TZQBExprToken* Token) {
  if (Token == nullptr || Token->Value == nullptr || Token->Value->Null()) return {};
  return Token->Value->AsString();
}

// The collation without its ignore-case, accent, kana and width flags: 0
// is the binary collation, anything else a locale.
int32_t BaseCollation(const TZQBExprToken* Token) {
  return int32_t(uint32_t(Token->Collation) & ~CollationFlagsMask);
}

}  // namespace

// ---- Construction and the compile hooks ------------------------------------------------

TZQBFilterExpr::TZQBFilterExpr(TZQBExprFilter* OwnerFilter)
    : TZQBCatalogExpr(nullptr), FFilter(OwnerFilter) {
  if (FFilter != nullptr && FFilter->Cursor() != nullptr) {
    TZQBVirtualTable* table = TableManager()->VirtualTable();
    if (table != nullptr) SetCatalog(table->Catalog());
  }
}

TZQBFilterExpr::~TZQBFilterExpr() = default;

TZQBLocalCursor* TZQBFilterExpr::Cursor() const { return FFilter->Cursor(); }

TZQBVirtualTableManager* TZQBFilterExpr::TableManager() const {
  return FFilter->Cursor()->TableManager();
}

std::u16string TZQBFilterExpr::GetTypeName() const { return u"filter expression"; }

TZQBTokenPtr TZQBFilterExpr::Parse() {
  TZQBExprParser* parser = ParserToUse();
  if (parser == nullptr) return nullptr;
  parser->Initialize(this);
  return parser->ParseExpr(TZQBParseOptions{poAllowContains});
}

void TZQBFilterExpr::ValidateTokens() {
  TZQBExprValidater* validater = ValidaterToUse();
  if (validater == nullptr) return;
  validater->Initialize(this);
  validater->SetRequiredDataType(kBooleanDataType);
  validater->SetRequiredSubType(0);
  validater->SetTransformBooleans(true);
  try {
    validater->Validate();
  } catch (...) {
    validater->Initialize(this);
    validater->Unlock();
    throw;
  }
}

std::u16string TZQBFilterExpr::GetDefaultTableName(TZQBExprToken*) {
  TZQBVirtualTable* table = TableManager()->VirtualTable();
  return table != nullptr ? table->Name() : std::u16string();
}

std::u16string TZQBFilterExpr::GetScanTableName() { return GetDefaultTableName(nullptr); }

void TZQBFilterExpr::ResolveColumnReference(TZQBExprToken* Token, TZQBTokenType Kind, bool) {
  if (Kind == ttCOLUMNREF) {
    AtToken(Token, [&] { Cursor()->Columns()->FindColumn(Token->Name, true)->BindToken(Token); });
    return;
  }
  TZQBCatalogExpr::ResolveColumnReference(Token, Kind, true);
}

bool TZQBFilterExpr::IsTextIndexedColumn(TZQBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttCOLUMNREF &&
         Cursor()->Indexes()->GetTextIndexNumberForToken(Token) != -1;
}

int64_t TZQBFilterExpr::GetRowSize() { return TableManager()->RowSize(); }

int64_t TZQBFilterExpr::GetRowCount() { return TableManager()->RowCount(); }

void TZQBFilterExpr::ExpressionChanged() {
  // Unlike a stored expression, a filter's marks nothing modified.
  TZQBCompiledExpr::ExpressionChanged();
}

void TZQBFilterExpr::Optimize() {
  ::Optimize(*this);
  if (FFilter != nullptr && Compiled() && Tokens() != nullptr)
    FFilter->SetOptimizeType(Tokens()->OptimizeType);
}

// ---- OptimizeCondition ------------------------------------------------------------------

void TZQBFilterExpr::OptimizeCondition(TZQBExprToken* Token) {
  TConditionEvaluation evaluation(FFilter, TableManager());
  const bool costs = CostOptimization();

  // 1. A condition without columns: a False one under an AND selects nothing.
  if (!Token->ContainsColumnRef()) {
    evaluation.Evaluate(Token);
    if (!IsAndToken(Token->UpperToken) || Token->Value == nullptr || Token->Value->Null() ||
        Token->Value->AsBoolean())
      return;
    Token->OptimizeType = 0;
    Token->OptimizeName.clear();
    Token->OptimizeHintName.clear();
    Token->OptimizeNumber = -1;
    if (costs) {
      Token->OptimizeCount = 0;
      Token->OptimizeCost = 0;
    }
    return;
  }

  TZQBExprToken* column = nullptr;
  bool text = false;
  if (Token->TokenType == ttBINARY && IsIndexedComparison(Token->TokenOperator)) {
    TZQBExprToken* left = Token->LeftToken();
    TZQBExprToken* right = Token->RightToken();
    if (left == nullptr || right == nullptr || !left->IsColumnOrRowReference()) return;
    if (right->TokenType == ttQUERY && right->TokenOperator == toCORRELATED) return;
    column = left;
  } else if (Token->TokenType == ttEXTBINARY && Token->NumArguments() > 0 &&
             Token->Argument(0) != nullptr && Token->Argument(0)->IsColumnOrRowReference()) {
    switch (Token->TokenOperator) {
      case toIN:
      case toNOTIN:
        // A list that is a sub-query is evaluated row by row.
        if (Token->NumArguments() > 1 && Token->Argument(1) != nullptr &&
            Token->Argument(1)->TokenType == ttQUERY)
          return;
        break;
      case toBETWEEN:
      case toNOTBETWEEN:
      case toISNULL:
      case toISNOTNULL:
      case toLIKE:
      case toNOTLIKE:
        break;
      default:
        if (!IsContainsOperator(Token->TokenOperator)) return;
        text = true;
        break;
    }
    column = Token->Argument(0);
  } else {
    // Function references, row values, unary tokens and the rest keep the
    // figures the pass set.
    return;
  }

  // 2. and 3. The index and its figures.
  const int32_t number =
      text ? FFilter->GetTextIndexNumberForToken(column) : FFilter->GetIndexNumberForToken(column);
  Token->OptimizeNumber = number;
  if (number < 0) {
    Token->OptimizeHintName = Build(column, false, false, false);
    return;
  }
  TZQBIndex* index = Cursor()->Indexes()->GetIndex(number);
  Token->OptimizeType = 2;
  Token->OptimizeName = GetScanTableName() + u"." + index->Name();
  Token->OptimizeHintName.clear();
  if (!costs) return;

  TZQBFilterIndexNavigator* navigator = FFilter->GetIndexNavigator(number);
  int32_t count = 0;
  int64_t extra = 0;
  switch (Token->TokenOperator) {
    case toLIKE:
    case toNOTLIKE: {
      char16_t escape = 0;
      if (Token->NumArguments() > 2 && Token->Argument(2) != nullptr &&
          !Token->Argument(2)->TokenConstant.empty())
        escape = Token->Argument(2)->TokenConstant[0];
      evaluation.Evaluate(Token->Argument(1));
      const std::u16string pattern = ValueText(Token->Argument(1));
      const bool wholeIndex = BaseCollation(column) != 0 ||
                              pattern.find(u'_') != std::u16string::npos ||
                              (pattern.find(u'%') != std::u16string::npos &&
                               !IsLikePrefixPattern(pattern, u'%', escape));
      Token->TokenID = wholeIndex ? 0 : 1;
      count = wholeIndex ? navigator->CountUnoptimized(Token) : navigator->CountOptimized(Token);
      Token->PartialLength = 0;
      break;
    }
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY: {
      evaluation.Evaluate(Token->Argument(1));
      const std::unique_ptr<TZQBWordList> words =
          index->BuildWordList(ValueText(Token->Argument(1)), true);
      const bool wholeIndex =
          words->ContainsWildcardWords() ||
          (words->ContainsEndingWildcardWords() && BaseCollation(column) != 0);
      Token->TokenID = wholeIndex ? 0 : 1;
      count = wholeIndex ? navigator->CountUnoptimized(Token)
                         : navigator->CountOptimizedContains(Token, words.get());
      // The NOT forms invert their bitmap and check it against the rows.
      if (Token->TokenOperator == toNOTCONTAINS || Token->TokenOperator == toNOTCONTAINSANY)
        extra = int64_t(count) * GetRowSize();
      break;
    }
    case toNOTIN:
      evaluation.EvaluateArguments(Token, 1);
      count = navigator->CountUnoptimized(Token);
      break;
    default:
      if (Token->TokenType == ttBINARY)
        evaluation.Evaluate(Token->RightToken());
      else
        evaluation.EvaluateArguments(Token, 1);
      count = navigator->CountOptimized(Token);
      break;
  }
  Token->OptimizeCount = count;
  TZQBIndexManager* indexes = TableManager()->IndexManager();
  Token->OptimizeCost = (indexes != nullptr ? indexes->GetCostForCount(count) : 0) + extra;
}

// ---- Query filter expressions -----------------------------------------------------------

TZQBQueryFilterExpr::TZQBQueryFilterExpr(TZQBExprFilter* OwnerFilter)
    : TZQBFilterExpr(OwnerFilter) {}

bool TZQBQueryFilterExpr::GetOwnsTokens() const { return FCopyTokens; }
