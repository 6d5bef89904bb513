// Filter normalization and condition optimizer. See zqboptimizer.h for the
// passes. Walks use the descent rule of the token walkers: a binary node
// through both operands, a unary node through its operand, predicates,
// function calls and row values through their non-nil arguments.
// Row-count and cost products saturate instead of overflowing.
#include "engine/sql/zqboptimizer.h"

#include <cstdint>
#include <limits>

#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbtoken.h"
#include "engine/sql/zqbtreeops.h"
#include "engine/values/zqbdatatype.h"

namespace {

// The operator alone is not enough: the node must also be a ttEXTBINARY predicate, so a node of
// another type carrying one of these operators does not count.
bool IsContainsFamily(const TZQBExprToken* Token) {
  switch (Token->TokenOperator) {
    case toCONTAINS:
    case toCONTAINSANY:
    case toNOTCONTAINS:
    case toNOTCONTAINSANY:
      return Token->TokenType == ttEXTBINARY;
    default:
      return false;
  }
}

bool IsAndOr(const TZQBExprToken* Token, TZQBTokenOperator Operator) {
  return Token != nullptr && Token->TokenType == ttBINARY && Token->TokenOperator == Operator;
}

// A product overflows only when neither factor is 0, so the signs alone tell which limit applies:
// differing signs give the minimum, equal signs the maximum.
int64_t SaturatedProduct(int64_t A, int64_t B) {
  int64_t r = 0;
  if (!__builtin_mul_overflow(A, B, &r)) return r;
  return (A < 0) != (B < 0) ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
}

// A sum can overflow only when both addends have the same sign, so looking at A is enough to
// choose the limit.
int64_t SaturatedSum(int64_t A, int64_t B) {
  int64_t r = 0;
  if (!__builtin_add_overflow(A, B, &r)) return r;
  return A < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

// Narrows a 64-bit count to the 32 bits stored in a token; 3,000,000,000 rows become 2,147,483,647
// instead of wrapping to a negative count.
int32_t ClampCount(int64_t Count) {
  if (Count > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (Count < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(Count);
}

// Calls Do for the direct children only; recursion is up to the visitor. Binary and unary nodes
// keep operands in the left and right links, the other composite types in the argument list, so a
// node whose type changes must have its children moved as well. Nil children are skipped, and
// visitors may take a non-nil token for granted.
template <typename Visit>
void ForEachChild(TZQBExprToken* Token, const Visit& Do) {
  switch (Token->TokenType) {
    case ttBINARY:
      if (Token->LeftToken() != nullptr) Do(Token->LeftToken());
      if (Token->RightToken() != nullptr) Do(Token->RightToken());
      break;
    case ttUNARY:
      if (Token->LeftToken() != nullptr) Do(Token->LeftToken());
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = 0; i < Token->NumArguments(); ++i)
        if (Token->Argument(i) != nullptr) Do(Token->Argument(i));
      break;
    default:
      break;
  }
}

// ---- Normalize ----------------------------------------------------------------------

void NormalizeNode(TZQBExprToken* Token, bool CaseInsensitiveMatch, bool NoPartialMatch) {
  // Applies when exactly one side refers to columns. With columns on both sides or on neither, the
  // node falls through to the plain descent at the end.
  if (Token->TokenType == ttBINARY && IsComparison(Token->TokenOperator) &&
      Token->LeftToken() != nullptr && Token->RightToken() != nullptr &&
      Token->LeftToken()->ContainsColumnRef() != Token->RightToken()->ContainsColumnRef()) {
    // Brings the column side to the left, where AssessCondition looks for it: 5 < A is handled as
    // a comparison that starts with A.
    if (Token->RightToken()->ContainsColumnRef()) SwapComparison(Token);
    TZQBExprToken* left = Token->LeftToken();
    TZQBExprToken* right = Token->RightToken();
    if (right->TokenType != ttCONST || right->DataType() != ZQB_DT_CHAR ||
        (Token->TokenOperator != toEQ && Token->TokenOperator != toNE))
      return;
    // A flag already set on the column side stays set, even when CaseInsensitiveMatch is false.
    if (!left->IgnoreCase()) left->SetIgnoreCase(CaseInsensitiveMatch);
    // A nonzero PartialLength marks a comparison whose pattern was already taken apart, so a
    // second Normalize leaves it as it is.
    if (Token->PartialLength != 0 || NoPartialMatch ||
        !IsLikePrefixPattern(right->TokenConstant, u'*', 0))
      return;
    std::u16string prefix = right->TokenConstant;
    // ExtractLikePrefix rewrites the string it is given, hence the copy. A positive result means
    // there is text to match in front of the wildcard: the comparison keeps its operator, and
    // PartialLength marks it as a partial match.
    const int32_t n = ExtractLikePrefix(prefix, u'*', 0);
    if (n > 0) {
      Token->PartialLength = n;
      right->TokenConstant = prefix;
      return;
    }
    // A pattern of wildcards alone: "= '*'" holds for every value that is
    // not NULL; "<> '*'" (its negation) for NULL.
    Token->TokenType = ttEXTBINARY;
    Token->TokenOperator = Token->TokenOperator == toEQ ? toISNOTNULL : toISNULL;
    // The operands move from the left and right links to the argument list, because ForEachChild
    // and AssessPredicate read a ttEXTBINARY node through its arguments. They are unlinked first
    // so that the node does not hold them twice; the local pointers keep them reachable until they
    // are added again.
    Token->SetLeftToken(nullptr);
    Token->SetRightToken(nullptr);
    // The NULL constant, as the parser builds it (no type, no length).
    right->SetDataType(ZQB_DT_NONE);
    right->SetLength(0);
    right->TokenConstant = u"NULL";
    // The column side must be argument 0, the one AssessPredicate tests for a column reference.
    Token->AddArgument(left);
    Token->AddArgument(right);
    return;
  }
  // For predicates the case flag goes on the tested value, argument 0; the descent below still
  // visits every argument.
  if (Token->TokenType == ttEXTBINARY && Token->NumArguments() > 0 &&
      Token->Argument(0) != nullptr && !Token->Argument(0)->IgnoreCase())
    Token->Argument(0)->SetIgnoreCase(CaseInsensitiveMatch);
  ForEachChild(Token, [&](TZQBExprToken* Child) {
    NormalizeNode(Child, CaseInsensitiveMatch, NoPartialMatch);
  });
}

// The tree's root cannot be replaced from here (the expression's only
// setter copies the tree it is given), so a NOT at the root is removed by
// moving its result into the root node.
void RemoveNotsAtRoot(TZQBExprToken* Root) {
  if (Root->TokenType != ttUNARY || Root->TokenOperator != toNOT) {
    RemoveNots(Root, false);
    return;
  }
  TZQBExprToken* operand = Root->LeftToken();
  // Unlinks the operand before RemoveNots works on it, so the root no longer refers to a node that
  // may be replaced. A NOT without an operand stays in place.
  Root->SetLeftToken(nullptr);
  if (operand == nullptr) return;
  TZQBExprToken* result = RemoveNots(operand, true);
  // Assign overwrites the root's fields, so its own parent link is saved here and put back
  // afterwards.
  TZQBExprToken* parent = Root->UpperToken;
  Root->Assign(result, true);  // takes the result's fields, operands and arguments
  Root->UpperToken = parent;
  // The operands and arguments now belong to the root. Clearing the links leaves an empty shell,
  // so the delete does not take the moved subtree with it.
  result->SetLeftToken(nullptr);
  result->SetRightToken(nullptr);
  result->SetNumArguments(0);
  delete result;
}

// ---- SetupLinkedColumns and ResetBitmaps -------------------------------------------

void LinkColumns(TZQBExprToken* Token, const TZQBExprToken* Target) {
  // A column is linked when its source is known and differs from the target table. With a nil
  // Target this is false throughout, so linked columns turn back into ordinary ones; the marking
  // can thus be redone for another target on the same tree.
  const bool other =
      Token->SourceToken != nullptr && Target != nullptr && Token->SourceToken != Target;
  if (Token->TokenType == ttCOLUMNREF && other)
    Token->TokenType = ttLINKEDCOLUMNREF;
  else if (Token->TokenType == ttLINKEDCOLUMNREF && !other)
    Token->TokenType = ttCOLUMNREF;
  ForEachChild(Token, [&](TZQBExprToken* Child) { LinkColumns(Child, Target); });
}

void FreeBitmaps(TZQBExprToken* Token) {
  ForEachChild(Token, [](TZQBExprToken* Child) { FreeBitmaps(Child); });
  Token->FreeBitmap();
}

// ---- Optimize -------------------------------------------------------------------------

class TConditionOptimizer {
 public:
  explicit TConditionOptimizer(TZQBCompiledExpr& Expr)
      : FExpr(Expr), FCost(Expr.CostOptimization()) {}

  // Assessment works bottom-up, so moving operands invalidates the combined values of the nodes
  // above them; that is why a changed tree is assessed again. Owners must therefore expect
  // OptimizeCondition more than once for the same token. Pruning comes last because it overwrites
  // the operands' assessments, which a new assessment would reset.
  void Run(TZQBExprToken* Root) {
    AssessCondition(Root);
    if (ReorderAndConditions(Root)) AssessCondition(Root);
    PruneIndexUse(Root);
  }

 private:
  // The cost is row size times the clamped count: 5,000 rows of 100 bytes cost 500,000.
  void SetRowScan(TZQBExprToken* T, int64_t Count) {
    T->OptimizeName = FExpr.GetScanTableName();
    T->OptimizeCount = ClampCount(Count);
    T->OptimizeCost = SaturatedProduct(FExpr.GetRowSize(), T->OptimizeCount);
  }

  // Starts from the row scan answer (type 0, number -1) and lets the owner's OptimizeCondition
  // improve on it. A return without calling the hook therefore means a row scan.
  void AssessCondition(TZQBExprToken* T) {
    T->OptimizeType = 0;
    T->OptimizeName = FExpr.GetScanTableName();
    T->OptimizeNumber = -1;
    if (FCost) SetRowScan(T, FExpr.GetRowCount());
    if (!T->ContainsColumnRef()) {
      FExpr.OptimizeCondition(T);
      return;
    }
    TZQBExprToken* left = T->LeftToken();
    TZQBExprToken* right = T->RightToken();
    switch (T->TokenType) {
      case ttBINARY:
        if (T->TokenOperator == toAND || T->TokenOperator == toOR) {
          if (left == nullptr || right == nullptr) return;
          AssessCondition(left);
          AssessCondition(right);
          MergeOptimizeNames(T);
          T->OptimizeType =
              T->TokenOperator == toAND
                  ? CombineAndOptimizeType(left->OptimizeType, right->OptimizeType)
                  : CombineOrOptimizeType(left->OptimizeType, IsContainsFamily(left),
                                          right->OptimizeType, IsContainsFamily(right));
          if (FCost) {
            // Only when both sides combine to type 2 are their counts added, 30 and 50 giving 80;
            // otherwise the node keeps the full row count set above. The addition is done in 64
            // bits so that it cannot overflow before the clamp.
            if (T->OptimizeType == 2)
              T->OptimizeCount = ClampCount(int64_t{left->OptimizeCount} + right->OptimizeCount);
            T->OptimizeCost = SaturatedSum(left->OptimizeCost, right->OptimizeCost);
          }
        } else if (IsComparison(T->TokenOperator)) {
          // The left side must be a column or row reference itself, not an expression over one,
          // and the right side must be free of columns; A = B stays a row scan.
          if (left != nullptr && right != nullptr && left->IsColumnOrRowReference() &&
              !right->ContainsColumnRef()) {
            FExpr.OptimizeCondition(T);
            CheckIndexThreshold(T);
          }
        }
        return;
      case ttEXTBINARY:
        AssessPredicate(T);
        return;
      case ttFUNCREF:
      case ttROWVALUE:
      case ttUNARY:
        // The owner judges these nodes as a whole; conditions inside them are not assessed
        // separately.
        FExpr.OptimizeCondition(T);
        return;
      default:
        return;
    }
  }

  static bool ArgIsColumns(const TZQBExprToken* T, int32_t Index) {
    return Index < T->NumArguments() && T->Argument(Index) != nullptr &&
           T->Argument(Index)->IsColumnOrRowReference();
  }
  // A missing or nil argument counts as free of columns.
  static bool ArgHasNoColumns(const TZQBExprToken* T, int32_t Index) {
    return Index >= T->NumArguments() || T->Argument(Index) == nullptr ||
           !T->Argument(Index)->ContainsColumnRef();
  }

  void AssessPredicate(TZQBExprToken* T) {
    if (!ArgIsColumns(T, 0)) return;
    bool indexable = false;
    switch (T->TokenOperator) {
      case toBETWEEN:
      case toNOTBETWEEN:
        indexable = ArgHasNoColumns(T, 1) && ArgHasNoColumns(T, 2);
        break;
      case toIN:
      case toNOTIN:
        indexable = true;
        // One item that refers to a column rules out the index for the whole list: A IN (1, B)
        // stays a row scan.
        for (int32_t i = 1; i < T->NumArguments(); ++i)
          if (!ArgHasNoColumns(T, i)) indexable = false;
        break;
      case toISNULL:
      case toISNOTNULL:
        indexable = true;
        break;
      case toLIKE:
      case toNOTLIKE:
        indexable = ArgHasNoColumns(T, 1);
        break;
      case toCONTAINS:
      case toCONTAINSANY:
      case toNOTCONTAINS:
      case toNOTCONTAINSANY:
        // This family skips CheckIndexThreshold, so the owner's answer stands however many rows it
        // expects.
        if (ArgHasNoColumns(T, 1)) FExpr.OptimizeCondition(T);
        return;
      default:
        return;
    }
    if (!indexable) return;
    FExpr.OptimizeCondition(T);
    CheckIndexThreshold(T);
  }

  // Gives up an index that would return too large a share of the rows. With 1,000 rows and a
  // threshold of 0.25, a count of 250 keeps the index and 251 falls back to a row scan. With the
  // threshold at 0, any positive count falls back. LastOptimizeType remembers the abandoned
  // choice.
  void CheckIndexThreshold(TZQBExprToken* T) {
    if (!FCost || T->OptimizeType != 2) return;
    const double rows = static_cast<double>(FExpr.GetRowCount());
    if (static_cast<double>(T->OptimizeCount) <= rows * FExpr.NoIndexThreshhold()) return;
    T->LastOptimizeType = 2;
    T->OptimizeType = 0;
    T->OptimizeHintName.clear();
    T->OptimizeNumber = -1;
    SetRowScan(T, FExpr.GetRowCount());
  }

  // The parent gets a name only if both operands agree on type and name. Hint names are compared
  // as whole strings: IX1 and IX2 give "IX1,IX2", equal ones appear once, but "IX1,IX2" with IX2
  // gives "IX1,IX2,IX2". Both operands must be non-nil.
  static void MergeOptimizeNames(TZQBExprToken* T) {
    const TZQBExprToken* l = T->LeftToken();
    const TZQBExprToken* r = T->RightToken();
    if (l->OptimizeType != r->OptimizeType || !EqualsIgnoreCase(l->OptimizeName, r->OptimizeName)) {
      T->OptimizeName.clear();
      return;
    }
    if (l->LastOptimizeType != 0)
      T->LastOptimizeType = l->LastOptimizeType;
    else if (r->LastOptimizeType != 0)
      T->LastOptimizeType = r->LastOptimizeType;
    T->OptimizeName = l->OptimizeName;
    if (EqualsIgnoreCase(l->OptimizeHintName, r->OptimizeHintName))
      T->OptimizeHintName = l->OptimizeHintName;
    else if (l->OptimizeHintName.empty())
      T->OptimizeHintName = r->OptimizeHintName;
    else if (r->OptimizeHintName.empty())
      T->OptimizeHintName = l->OptimizeHintName;
    else
      T->OptimizeHintName = l->OptimizeHintName + u"," + r->OptimizeHintName;
  }

  // Lower cost wins when costs are in use; on equal cost, or without costs, the higher type wins.
  // A full tie goes to B.
  const TZQBExprToken* BetterOptimized(const TZQBExprToken* A, const TZQBExprToken* B) const {
    if (FCost && A->OptimizeCost != B->OptimizeCost)
      return A->OptimizeCost < B->OptimizeCost ? A : B;
    return B->OptimizeType >= A->OptimizeType ? B : A;
  }

  // Finds the best condition in a chain of ANDs and records each node's depth in Level on the way
  // down. Anything other than a complete AND, an OR included, is a single candidate. The caller
  // must have set T's own Level.
  TZQBExprToken* BestAndOperand(TZQBExprToken* T) const {
    if (!IsAndOr(T, toAND) || T->LeftToken() == nullptr || T->RightToken() == nullptr) return T;
    T->LeftToken()->Level = T->Level + 1;
    T->RightToken()->Level = T->Level + 1;
    TZQBExprToken* l = BestAndOperand(T->LeftToken());
    TZQBExprToken* r = BestAndOperand(T->RightToken());
    return BetterOptimized(l, r) == l ? l : r;
  }

  // Moves the best condition of the AND chain to the left and as near the top as possible, then
  // treats both sides the same way, each counting levels from 1 again.
  bool ReorderAndConditions(TZQBExprToken* T) {
    T->Level = 1;
    if (!IsAndOr(T, toAND) || T->LeftToken() == nullptr || T->RightToken() == nullptr) return false;
    T->LeftToken()->Level = 2;
    T->RightToken()->Level = 2;
    TZQBExprToken* bl = BestAndOperand(T->LeftToken());
    TZQBExprToken* br = BestAndOperand(T->RightToken());
    bool changed = false;
    if (BetterOptimized(bl, br) == bl) {
      if (bl->Level > br->Level) {
        // The exchange lifts bl to br's higher place on the right, and the swap then brings it to
        // the left: (X AND Y) AND Z with Y best becomes (X AND Z) AND Y, then Y AND (X AND Z).
        ExchangeWith(bl, br);
        SwapOperands(T);
        changed = true;
      }
    } else {
      // Here the best is on the right. If it is deeper, exchanging it with bl already puts it on
      // the left; otherwise swapping T's operands does.
      if (br->Level > bl->Level)
        ExchangeWith(bl, br);
      else
        SwapOperands(T);
      changed = true;
    }
    // Both results are stored before they are combined, since a short-circuited || would skip the
    // right side once something had changed.
    const bool leftChanged = ReorderAndConditions(T->LeftToken());
    const bool rightChanged = ReorderAndConditions(T->RightToken());
    return changed || leftChanged || rightChanged;
  }

  // Index use of Loser stops: it scans the rows Winner found.
  void DropIndex(TZQBExprToken* Loser, const TZQBExprToken* Winner, int64_t RowSize) {
    Loser->LastOptimizeType = Loser->OptimizeType;
    Loser->OptimizeType = 0;
    Loser->OptimizeName = FExpr.GetScanTableName();
    Loser->OptimizeHintName.clear();
    Loser->OptimizeCount = Winner->OptimizeCount;
    Loser->OptimizeCost = SaturatedProduct(Winner->OptimizeCount, RowSize);
  }

  // Children are pruned first, so T decides on their final costs. Without cost optimization no
  // assessment is altered.
  void PruneIndexUse(TZQBExprToken* T) {
    if (!T->ContainsColumnRef()) return;
    const bool isAnd = IsAndOr(T, toAND);
    if (!isAnd && !IsAndOr(T, toOR)) return;
    TZQBExprToken* l = T->LeftToken();
    TZQBExprToken* r = T->RightToken();
    if (l == nullptr || r == nullptr) return;
    PruneIndexUse(l);
    PruneIndexUse(r);
    if (!FCost) return;
    const int64_t rowSize = FExpr.GetRowSize();
    auto combineAnd = [&] {
      T->OptimizeCost = SaturatedSum(l->OptimizeCost, r->OptimizeCost);
      T->OptimizeType = CombineAndOptimizeType(l->OptimizeType, r->OptimizeType);
    };
    if (!isAnd) {
      T->OptimizeCost = SaturatedSum(l->OptimizeCost, r->OptimizeCost);
      T->OptimizeType = CombineOrOptimizeType(l->OptimizeType, IsContainsFamily(l), r->OptimizeType,
                                              IsContainsFamily(r));
      MergeOptimizeNames(T);
      return;
    }
    // An operand of the contains family is not weighed against the other; both keep their
    // assessment.
    if (IsContainsFamily(l) || IsContainsFamily(r)) {
      combineAnd();
      MergeOptimizeNames(T);
    } else if (l->OptimizeCost < r->OptimizeCost) {
      // Compares reading the rows l leaves with r's own cost. If l finds 10 rows at cost 400, rows
      // are 100 bytes and r costs 5,000, then 1,000 < 5,000: r gives up its index, takes cost
      // 1,000, and T costs 1,400. If the product is not lower, neither operand changes.
      if (SaturatedProduct(l->OptimizeCount, rowSize) < r->OptimizeCost) {
        DropIndex(r, l, rowSize);
        T->OptimizeCount = l->OptimizeCount;
        combineAnd();
        MergeOptimizeNames(T);
      }
    } else if (r->OptimizeCost < l->OptimizeCost) {
      if (SaturatedProduct(r->OptimizeCount, rowSize) < l->OptimizeCost) {
        DropIndex(l, r, rowSize);
        T->OptimizeCount = r->OptimizeCount;
        // l and r still point to the same nodes after the swap below, but MergeOptimizeNames reads
        // T's links again and sees the new order.
        combineAnd();
        SwapOperands(T);  // the cheap operand first
        MergeOptimizeNames(T);
      }
    } else {
      combineAnd();
      MergeOptimizeNames(T);
    }
  }

  TZQBCompiledExpr& FExpr;
  const bool FCost;
};

}  // namespace

// Patterns are rewritten before NOTs are removed, so RemoveNots already meets the IS NULL and IS
// NOT NULL forms.
void Normalize(TZQBCompiledExpr& Expr, bool CaseInsensitiveMatch, bool NoPartialMatch) {
  if (!Expr.Compiled() || Expr.Tokens() == nullptr) return;
  NormalizeNode(Expr.Tokens(), CaseInsensitiveMatch, NoPartialMatch);
  RemoveNotsAtRoot(Expr.Tokens());
}

void SetupLinkedColumns(TZQBCompiledExpr& Expr, TZQBExprToken* TargetTableToken) {
  if (!Expr.Compiled() || Expr.Tokens() == nullptr) return;
  LinkColumns(Expr.Tokens(), TargetTableToken);
}

void ResetBitmaps(TZQBCompiledExpr& Expr) {
  if (!Expr.Compiled() || Expr.Tokens() == nullptr) return;
  FreeBitmaps(Expr.Tokens());
}

// Leaves its findings in the Optimize fields of the tokens and may reorder AND operands.
// Comparisons with the constant on the left are not considered for an index, so Normalize should
// run first.
void Optimize(TZQBCompiledExpr& Expr) {
  if (!Expr.Compiled() || Expr.Tokens() == nullptr) return;
  TConditionOptimizer(Expr).Run(Expr.Tokens());
}

// Equal types are kept, different ones give 1: 2 with 2 is 2, 2 with 0 is 1.
int32_t CombineAndOptimizeType(int32_t A, int32_t B) { return A == B ? A : 1; }

// For OR, different types normally give 0, since one side still needs every row. The exception is
// a contains operand of type 2, which gives 1; a contains operand of type 0 beside an ordinary
// type 2 still gives 0.
int32_t CombineOrOptimizeType(int32_t A, bool AIsContains, int32_t B, bool BIsContains) {
  if (A == B) return A;
  if ((AIsContains && A == 2) || (BIsContains && B == 2)) return 1;
  return 0;
}
