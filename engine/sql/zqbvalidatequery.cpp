// Validater, queries: binding the FROM items and ordering their joins, the
// join and WHERE conditions (Boolean, NOT-free, moved onto the one table
// they concern), select column names, the use of aggregates, GROUP BY,
// HAVING and ORDER BY bound to (possibly hidden) select columns, the partial
// aggregates of AVG, RUNSUM and STDDEV, set operations, the implicit ORDER
// BY of an IN sub-query and the optimizer clauses. The query is rewritten in
// place. See zqbvalidate.h and engine/sql/README.md, Validation.
#include <algorithm>
#include <utility>
#include <vector>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"
#include "engine/sql/zqbtreeops.h"
#include "engine/sql/zqbvalidate.h"
#include "engine/sql/zqbvalidatehelpers.h"
#include "engine/values/zqbdatatype.h"

using namespace zqbvalidate;

namespace {

constexpr int32_t kParamsArg = 0;
constexpr int32_t kSelectArg = 2;
constexpr int32_t kIntoArg = 5;
constexpr int32_t kWhereArg = 7;
constexpr int32_t kGroupArg = 8;
constexpr int32_t kHavingArg = 9;
constexpr int32_t kNextArg = 10;
constexpr int32_t kOrderArg = 11;
constexpr int32_t kFirstExtraArg = 12;

bool IsAggregate(const TZQBExprToken* Token) {
  if (Token == nullptr || Token->TokenType != ttFUNCREF) return false;
  switch (Token->TokenOperator) {
    case toAVG: case toCOUNT: case toLIST: case toMAX: case toMIN: case toRUNSUM:
    case toSTDDEV: case toSUM: case toSUMSQUARE:
      return true;
    default:
      return false;
  }
}

const char16_t* AggregatePhrase(TZQBTokenOperator Op) {
  switch (Op) {
    case toAVG: return u"AVG of";
    case toCOUNT: return u"COUNT of";
    case toLIST: return u"LIST of";
    case toMAX: return u"MAX of";
    case toMIN: return u"MIN of";
    case toRUNSUM: return u"RUNSUM of";
    case toSTDDEV: return u"STDDEV of";
    case toSUM: return u"SUM of";
    default: return u"SUM SQUARES of";
  }
}

bool IsFromItemOf(const TZQBExprToken* Query, const TZQBExprToken* Item) {
  const TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
    if (from->Argument(i) == Item) return true;
  return false;
}

// The FROM items of Query that column references in Token are bound to.
void CollectTables(const TZQBExprToken* Query, TZQBExprToken* Token,
                   std::vector<const TZQBExprToken*>& Tables) {
  for (TZQBExprToken* c = Token->NextColumnRef(nullptr); c != nullptr; c = Token->NextColumnRef(c)) {
    const TZQBExprToken* source = c->SourceToken;
    if (source == nullptr || !IsFromItemOf(Query, source)) continue;
    bool known = false;
    for (const TZQBExprToken* t : Tables) known = known || t == source;
    if (!known) Tables.push_back(source);
  }
}

// A comparison whose two sides name columns of two different FROM items.
bool ComparesTwoTables(const TZQBExprToken* Query, TZQBExprToken* Token) {
  if (Token == nullptr || Token->TokenType != ttBINARY || !IsComparison(Token->TokenOperator))
    return false;
  std::vector<const TZQBExprToken*> left;
  std::vector<const TZQBExprToken*> right;
  if (Token->LeftToken() != nullptr) CollectTables(Query, Token->LeftToken(), left);
  if (Token->RightToken() != nullptr) CollectTables(Query, Token->RightToken(), right);
  for (const TZQBExprToken* l : left)
    for (const TZQBExprToken* r : right)
      if (l != r) return true;
  return false;
}

// Some comparison reached through AND and OR nodes compares two tables.
bool ContainsJoinComparison(const TZQBExprToken* Query, TZQBExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType == ttBINARY && (Token->TokenOperator == toAND || Token->TokenOperator == toOR))
    return ContainsJoinComparison(Query, Token->LeftToken()) ||
           ContainsJoinComparison(Query, Token->RightToken());
  return ComparesTwoTables(Query, Token);
}

// A copy made here has begun no catalogue read: the marks copied from the
// original are cleared, so that the release walk ends only what was begun.
TZQBExprToken* CopyUnmarked(const TZQBExprToken* Token) {
  TZQBExprToken* copy = CopyTokenTree(Token);
  std::vector<TZQBExprToken*> pending;
  if (copy != nullptr) pending.push_back(copy);
  while (!pending.empty()) {
    TZQBExprToken* node = pending.back();
    pending.pop_back();
    node->DatabaseOpen = false;
    if (node->LeftToken() != nullptr) pending.push_back(node->LeftToken());
    if (node->RightToken() != nullptr) pending.push_back(node->RightToken());
    for (int32_t i = 0; i < node->NumArguments(); ++i)
      if (node->Argument(i) != nullptr) pending.push_back(node->Argument(i));
  }
  return copy;
}

bool HasColumnRefs(TZQBExprToken* Token) { return Token != nullptr && Token->ContainsColumnRef(); }

// Frees Node alone; its operands have gone elsewhere.
void FreeNodeOnly(TZQBExprToken* Node) {
  Node->SetLeftToken(nullptr);
  Node->SetRightToken(nullptr);
  for (int32_t i = 0; i < Node->NumArguments(); ++i) Node->SetArgument(i, nullptr);
  Node->SetNumArguments(0);
  FreeTokenTree(Node);
}

// After each side of the AND or OR Condition was offered for moving (a side
// that moved has left the tree): when both moved the node goes too (true);
// when one moved the other takes the node's place; when none moved the sides
// are put back as they now stand.
bool SettleSides(TZQBExprToken*& Condition, TZQBExprToken* Left, bool LeftMoved,
                 TZQBExprToken* Right, bool RightMoved) {
  TZQBExprToken* c = Condition;
  if (LeftMoved && RightMoved) {
    FreeNodeOnly(c);
    Condition = nullptr;
    return true;
  }
  if (LeftMoved || RightMoved) {
    TZQBExprToken* rest = LeftMoved ? Right : Left;
    FreeNodeOnly(c);
    Condition = rest;
    return false;
  }
  c->SetLeftToken(Left);
  c->SetRightToken(Right);
  return false;
}

struct TAggregateUse {
  bool HasAggregate = false;
  bool HasColumnRef = false;
  TZQBExprToken* ColumnRefExpression = nullptr;
};

TAggregateUse GetAggregateUse(const TZQBExprToken* Query) {
  TAggregateUse use;
  const TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    TZQBExprToken* expression = ZQBArg(list->Argument(i), 0);
    if (expression == nullptr) continue;
    if (expression->ContainsAggregate()) {
      use.HasAggregate = true;
    } else if (expression->ContainsColumnRef()) {
      if (!use.HasColumnRef) use.ColumnRefExpression = expression;
      use.HasColumnRef = true;
    }
  }
  return use;
}

bool SameExpression(const TZQBExprToken* A, const TZQBExprToken* B);

bool SameArguments(const TZQBExprToken* A, const TZQBExprToken* B) {
  if (A->NumArguments() != B->NumArguments()) return false;
  for (int32_t i = 0; i < A->NumArguments(); ++i) {
    const TZQBExprToken* a = A->Argument(i);
    const TZQBExprToken* b = B->Argument(i);
    if (a == nullptr && b == nullptr) continue;
    if (!SameExpression(a, b)) return false;
  }
  return true;
}

bool SameExpression(const TZQBExprToken* A, const TZQBExprToken* B) {
  if (A == nullptr || B == nullptr) return false;
  if (A->TokenType != B->TokenType || A->TokenOperator != B->TokenOperator) return false;
  switch (A->TokenType) {
    case ttARRAYREF:
    case ttARRAYELEMENTREF:
    case ttPARAMREF:
    case ttSELECTCOLUMNREF:
    case ttVARIABLEREF:
      return A->SourceToken == B->SourceToken;
    case ttBINARY:
      return SameExpression(A->LeftToken(), B->LeftToken()) &&
             SameExpression(A->RightToken(), B->RightToken());
    case ttCOLUMNREF:
    case ttROWCOLUMNREF:
      return A->SourceToken == B->SourceToken && EqualsIgnoreCase(A->Name, B->Name);
    case ttCONST:
      return EqualsIgnoreCase(A->TokenConstant, B->TokenConstant);
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      if (A->TokenOperator == toUDF && !EqualsIgnoreCase(A->Name, B->Name)) return false;
      return SameArguments(A, B);
    case ttUNARY:
      return SameExpression(A->LeftToken(), B->LeftToken());
    case ttQUERY:
      return false;
    default:
      return true;
  }
}

// ---- WHERE equalities that drive joins ---------------------------------------------------------

// The tables of Query's FROM clause in the order its joins walk them (each
// FROM item, then the tables its joins bring in, depth first), each with the
// join that brings it in (nullptr for a FROM item no join reaches). False
// when Query has an outer join: its WHERE then stays where it is.
bool InnerJoinWalk(const TZQBExprToken* Query, std::vector<TZQBExprToken*>& Tables,
                   std::vector<TZQBExprToken*>& Joins) {
  const TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  if (from == nullptr) return false;
  auto known = [&](const TZQBExprToken* Table) {
    for (const TZQBExprToken* t : Tables)
      if (t == Table) return true;
    return false;
  };
  // Iterative, the pending joins of each table on a stack of its own.
  std::vector<std::pair<TZQBExprToken*, int32_t>> stack;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TZQBExprToken* item = from->Argument(i);
    if (item == nullptr || known(item)) continue;
    Tables.push_back(item);
    Joins.push_back(nullptr);
    stack.emplace_back(item, 0);
    while (!stack.empty()) {
      auto& [table, next] = stack.back();
      TZQBExprToken* list = ZQBArg(table, 2);
      if (list == nullptr || next >= list->NumArguments()) {
        stack.pop_back();
        continue;
      }
      TZQBExprToken* join = list->Argument(next++);
      if (join == nullptr) continue;
      if (join->TokenOperator != toCROSSJOIN && join->TokenOperator != toINNERJOIN) return false;
      TZQBExprToken* target = join->TargetToken;
      if (target == nullptr || known(target)) continue;
      Tables.push_back(target);
      Joins.push_back(join);
      stack.emplace_back(target, 0);
    }
  }
  return true;
}

// The place of Table in Tables, -1 when it is not there.
int32_t WalkPlace(const std::vector<TZQBExprToken*>& Tables, const TZQBExprToken* Table) {
  for (size_t i = 0; i < Tables.size(); ++i)
    if (Tables[i] == Table) return int32_t(i);
  return -1;
}

// Moves the conjuncts of Condition (reached through AND) that are equalities
// between a column of one table and a column of another into the join that
// brings in the later of the two, which becomes an inner join; true when the
// whole of Condition moved (the node is gone).
bool MoveJoinEqualities(TZQBExprToken*& Condition, const std::vector<TZQBExprToken*>& Tables,
                        const std::vector<TZQBExprToken*>& Joins) {
  TZQBExprToken* c = Condition;
  if (c == nullptr) return false;
  if (c->TokenType == ttBINARY && c->TokenOperator == toAND) {
    TZQBExprToken* left = c->LeftToken();
    TZQBExprToken* right = c->RightToken();
    const bool leftMoved = MoveJoinEqualities(left, Tables, Joins);
    const bool rightMoved = MoveJoinEqualities(right, Tables, Joins);
    return SettleSides(Condition, left, leftMoved, right, rightMoved);
  }
  if (c->TokenType != ttBINARY || c->TokenOperator != toEQ) return false;
  const TZQBExprToken* l = c->LeftToken();
  const TZQBExprToken* r = c->RightToken();
  if (l == nullptr || r == nullptr || l->TokenType != ttCOLUMNREF || r->TokenType != ttCOLUMNREF)
    return false;
  const int32_t a = WalkPlace(Tables, l->SourceToken);
  const int32_t b = WalkPlace(Tables, r->SourceToken);
  if (a < 0 || b < 0 || a == b) return false;
  TZQBExprToken* join = Joins[size_t(std::max(a, b))];
  if (join == nullptr) return false;
  if (join->TokenOperator == toCROSSJOIN || join->NumArguments() == 0) {
    join->TokenOperator = toINNERJOIN;
    join->SetNumArguments(0);
    join->AddArgument(c);
  } else {
    TZQBExprToken* first = join->Argument(0);
    join->DeleteArgument(0);
    TZQBExprToken* both = CreateBooleanBinaryToken(toAND, first, c);
    if (first != nullptr) both->AssignPos(first);
    join->InsertArgument(0, both);
  }
  // The plan says that the join is driven by a condition of the WHERE clause.
  join->OptimizeWhere = true;
  Condition = nullptr;
  return true;
}

// The pairs of FROM items (their places in From) that the equalities of
// Condition (reached through AND) between a column of one and a column of
// the other relate.
void CollectJoinEqualities(const TZQBExprToken* Condition, const TZQBExprToken* From,
                           std::vector<std::pair<int32_t, int32_t>>& Pairs) {
  std::vector<const TZQBExprToken*> pending{Condition};
  while (!pending.empty()) {
    const TZQBExprToken* c = pending.back();
    pending.pop_back();
    if (c == nullptr || c->TokenType != ttBINARY) continue;
    if (c->TokenOperator == toAND) {
      pending.push_back(c->RightToken());
      pending.push_back(c->LeftToken());
      continue;
    }
    const TZQBExprToken* l = c->LeftToken();
    const TZQBExprToken* r = c->RightToken();
    if (c->TokenOperator != toEQ || l == nullptr || r == nullptr || l->TokenType != ttCOLUMNREF ||
        r->TokenType != ttCOLUMNREF)
      continue;
    int32_t a = -1;
    int32_t b = -1;
    for (int32_t i = 0; i < From->NumArguments(); ++i) {
      if (From->Argument(i) == l->SourceToken) a = i;
      if (From->Argument(i) == r->SourceToken) b = i;
    }
    if (a >= 0 && b >= 0 && a != b) Pairs.emplace_back(a, b);
  }
}

// A FROM clause of plain comma items (every join a cross join) is laid out
// so that each table after the first is one that a WHERE equality relates to
// a table before it, where there is one (the earliest such in the FROM
// clause; a table related to none starts a new group, crossed with the
// tables before it). The equalities then each join a table to the ones
// already walked, whatever order the FROM clause named them in, instead of
// crossing tables that only a later table relates.
void OrderCommaItemsByWhere(TZQBExprToken* Query) {
  TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  TZQBExprToken* where = ZQBArg(Query, kWhereArg);
  if (from == nullptr || where == nullptr || from->NumArguments() < 3) return;
  const int32_t n = from->NumArguments();
  std::vector<TZQBExprToken*> crosses;
  for (int32_t i = 0; i < n; ++i) {
    TZQBExprToken* item = from->Argument(i);
    TZQBExprToken* joins = ZQBArg(item, 2);
    if (item == nullptr || joins == nullptr) return;
    for (int32_t j = 0; j < joins->NumArguments(); ++j) {
      TZQBExprToken* join = joins->Argument(j);
      if (join == nullptr || join->TokenOperator != toCROSSJOIN || join->NumArguments() > 0 ||
          join->TargetToken == nullptr)
        return;
      crosses.push_back(join);
    }
  }
  if (static_cast<int32_t>(crosses.size()) != n - 1) return;
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t i = 0; i < where->NumArguments(); ++i)
    CollectJoinEqualities(where->Argument(i), from, pairs);
  if (pairs.empty()) return;
  std::vector<std::vector<bool>> related(size_t(n), std::vector<bool>(size_t(n), false));
  for (const auto& [a, b] : pairs) related[size_t(a)][size_t(b)] = related[size_t(b)][size_t(a)] = true;

  std::vector<int32_t> order{0};
  std::vector<bool> placed(size_t(n), false);
  placed[0] = true;
  while (static_cast<int32_t>(order.size()) < n) {
    int32_t next = -1;
    for (int32_t i = 0; i < n && next < 0; ++i) {
      if (placed[size_t(i)]) continue;
      for (int32_t p : order)
        if (related[size_t(i)][size_t(p)]) {
          next = i;
          break;
        }
    }
    for (int32_t i = 0; i < n && next < 0; ++i)
      if (!placed[size_t(i)]) next = i;
    placed[size_t(next)] = true;
    order.push_back(next);
  }
  // Already one chain in that order: nothing to do.
  bool chained = ZQBArg(from->Argument(order[size_t(n - 1)]), 2)->NumArguments() == 0;
  for (int32_t i = 1; i < n && chained; ++i) {
    const TZQBExprToken* joins = ZQBArg(from->Argument(order[size_t(i - 1)]), 2);
    chained = joins->NumArguments() == 1 &&
              joins->Argument(0)->TargetToken == from->Argument(order[size_t(i)]);
  }
  if (chained) return;

  // The same cross joins, as one chain in the new order.
  std::vector<TZQBExprToken*> items;
  for (int32_t i : order) items.push_back(from->Argument(i));
  for (TZQBExprToken* item : items) {
    TZQBExprToken* joins = ZQBArg(item, 2);
    while (joins->NumArguments() > 0) joins->DeleteArgument(joins->NumArguments() - 1);
  }
  for (int32_t i = 1; i < n; ++i) {
    TZQBExprToken* join = crosses[size_t(i - 1)];
    join->TargetToken = items[size_t(i)];
    ZQBArg(items[size_t(i - 1)], 2)->AddArgument(join);
  }
  for (int32_t i = 0; i < n; ++i) from->SetArgument(i, items[size_t(i)]);
  RenumberTables(Query, true);
}

// Equalities of WHERE between two tables of a query without outer joins
// drive the joins (a comma join becomes an inner join on them) instead of
// filtering the tables' whole product: the same rows.
void DriveJoinsByWhere(TZQBExprToken* Query) {
  TZQBExprToken* where = ZQBArg(Query, kWhereArg);
  if (where == nullptr || where->NumArguments() == 0) return;
  OrderCommaItemsByWhere(Query);
  std::vector<TZQBExprToken*> tables;
  std::vector<TZQBExprToken*> joins;
  if (!InnerJoinWalk(Query, tables, joins) || tables.size() < 2) return;
  bool moved = false;
  int32_t i = 0;
  while (i < where->NumArguments()) {
    TZQBExprToken* condition = where->Argument(i);
    if (condition != nullptr && MoveJoinEqualities(condition, tables, joins)) {
      where->DeleteArgument(i);
      moved = true;
    } else {
      if (condition != where->Argument(i)) where->SetArgument(i, condition);
      ++i;
    }
  }
  // Every condition drives a join: the query has no WHERE left.
  if (where->NumArguments() == 0 && moved) {
    Query->SetArgument(kWhereArg, nullptr);
    FreeTokenTree(where);
  }
}

// A sub-query whose rows a predicate tests: the whole list of IN or NOT IN,
// or the argument of EXISTS.
bool IsRowsSubQuery(const TZQBExprToken* Query) {
  const TZQBExprToken* parent = Query->UpperToken;
  if (parent == nullptr) return false;
  if (parent->TokenType == ttFUNCREF && parent->TokenOperator == toEXISTS) return true;
  return parent->TokenType == ttEXTBINARY &&
         (parent->TokenOperator == toIN || parent->TokenOperator == toNOTIN) &&
         parent->NumArguments() == 2 && parent->Argument(1) == Query;
}

// The column references inside Expression's sub-queries that name a table
// of Query itself (depth first, with a stack of its own).
std::vector<TZQBExprToken*> OuterReferences(TZQBExprToken* Query, TZQBExprToken* Expression) {
  std::vector<TZQBExprToken*> found;
  std::vector<std::pair<TZQBExprToken*, bool>> stack{{Expression, false}};
  while (!stack.empty()) {
    auto [t, inside] = stack.back();
    stack.pop_back();
    if (t == nullptr) continue;
    if (t->TokenType == ttQUERY && t != Query) inside = true;
    if (inside && t->TokenType == ttCOLUMNREF && t->SourceToken != nullptr &&
        t->SourceToken->FindQueryToken() == Query)
      found.push_back(t);
    stack.emplace_back(t->LeftToken(), inside);
    stack.emplace_back(t->RightToken(), inside);
    for (int32_t i = 0; i < t->NumArguments(); ++i) stack.emplace_back(t->Argument(i), inside);
  }
  return found;
}

}  // namespace

// ---- The steps -----------------------------------------------------------------------------------

void TZQBExprValidater::ValidateQuery(TZQBExprToken* Query, bool IncludeTemporary) {
  TZQBExprToken* outer = Query->FindOuterQueryToken();
  if (outer == nullptr) outer = Query;
  const TZQBExprToken* parent = Query->UpperToken;
  if (Query->TokenOperator == toNONE && !IsSetMember(Query) && parent != nullptr &&
      !(parent->TokenType == ttTABLEREF && parent->TokenOperator == toDERIVED))
    Query->TokenOperator = toUNCORRELATED;

  TZQBExprToken* params = ZQBArg(outer, kParamsArg);
  if (params != nullptr && params->Position < 0) params->Position = 0;
  const int32_t start = params != nullptr ? params->Position : 0;

  if (TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG)) {
    if (from->NumArguments() == 0) ExpectedError(from, u"table name");
    ValidateFromClause(Query, IncludeTemporary);
  }

  const int32_t saved = params != nullptr ? params->Position : 0;
  if (params != nullptr) params->Position = start;
  ValidateSelectList(Query);
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  for (int32_t i = 0; i < list->NumArguments(); ++i)
    if (list->Argument(i) != nullptr) ValidateSelectColumn(Query, list->Argument(i));
  CheckAggregateUse(Query);
  if (list->NumArguments() == 1 && list->Argument(0) != nullptr) Query->AssignType(list->Argument(0));
  ValidateInto(Query);
  if (params != nullptr) params->Position += saved - start;

  if (TZQBExprToken* where = ZQBArg(Query, kWhereArg)) {
    {
      TValueScope<bool> transform(FTransformBooleans, true);
      for (int32_t i = 0; i < where->NumArguments(); ++i) ValidateCondition(where, i);
    }
    DistributeWhereConditions(Query);
  }
  DistributeJoinConditions(Query);
  DriveJoinsByWhere(Query);
  CombineConditionLists(Query);

  if (IsSetMember(Query)) {
    const TZQBExprToken* first = Query->FindPlainQueryToken();
    const TZQBExprToken* order = ZQBArg(first, kOrderArg);
    for (int32_t i = 0; order != nullptr && i < order->NumArguments(); ++i)
      if (const TZQBExprToken* e = ZQBArg(order->Argument(i), 0); e != nullptr && !IsColumnPosition(e))
        AddSetOrderColumn(Query, e);
  }
  ValidateGroupBy(Query);

  if (TZQBExprToken* having = ZQBArg(Query, kHavingArg)) {
    const TAggregateUse use = GetAggregateUse(Query);
    if (use.HasColumnRef && !use.HasAggregate && ZQBArg(Query, kGroupArg) == nullptr)
      InvalidExpressionError(having, u"GROUP BY clause required for any column references");
    BindAggregates(Query, having, true, true);
    having = ZQBArg(Query, kHavingArg);
    ValidateExpression(having);
    CheckNoOuterReferences(Query, having);
    CheckTypeSet(having, zqbtypes::Boolean());
  }

  ValidateNextQuery(Query);
  AddImplicitOrderBy(Query);
  ValidateOrderBy(Query);
  CheckAggregateUse(Query);
  for (int32_t i = 0; i < list->NumArguments(); ++i) {
    TZQBExprToken* expression = ZQBArg(list->Argument(i), 0);
    if (expression == nullptr) continue;
    const bool aggregate = expression->ContainsAggregate();
    BindAggregates(Query, expression, aggregate, aggregate);
  }
  ValidateExtraClauses(Query);
}

void TZQBExprValidater::ValidateFromClause(TZQBExprToken* Query, bool IncludeTemporary) {
  TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  const int32_t n = from->NumArguments();
  for (int32_t i = 0; i < n; ++i) {
    TZQBExprToken* item = from->Argument(i);
    if (item == nullptr) continue;
    item->Position = i;
    if (item->TokenOperator == toDERIVED) {
      TZQBExprToken* derived = ZQBArg(item, 0);
      if (derived != nullptr && derived->TokenType == ttQUERY) ValidateQuery(derived, true);
    }
    FExpr->OpenTokenDatabase(item);
    ResolveColumnName(item, ttTABLEREF, IncludeTemporary);
    FExpr->TableFound(item);
  }
  {
    TValueScope<bool> transform(FTransformBooleans, true);
    for (int32_t i = 0; i < n; ++i) {
      TZQBExprToken* joins = ZQBArg(from->Argument(i), 2);
      for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
        TZQBExprToken* join = joins->Argument(j);
        if (join == nullptr) continue;
        join->Position = j;
        if (join->TokenOperator != toCROSSJOIN && join->NumArguments() > 0) ValidateCondition(join, 0);
      }
    }
  }
  CheckDuplicateTableNames(Query);
  ArrangeJoins(Query);

  // Right outer joins turned round, the order checked after each.
  std::vector<TZQBExprToken*> joins;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TZQBExprToken* list = ZQBArg(from->Argument(i), 2);
    for (int32_t j = list != nullptr ? list->NumArguments() - 1 : -1; j >= 0; --j)
      if (list->Argument(j) != nullptr && list->Argument(j)->TokenOperator != toCROSSJOIN)
        joins.push_back(list->Argument(j));
  }
  for (TZQBExprToken* join : joins) {
    if (join->TokenOperator == toRIGHTOUTERJOIN)
      ReverseJoin(Query, toRIGHTOUTERJOIN, join->TargetToken, false);
    if (!JoinOrderValid(Query))
      InvalidExpressionError(
          ZQBArg(join, 0) != nullptr ? ZQBArg(join, 0) : join,
          u"this expression refers to a table or column that is not in scope yet");
  }

  // Inner joins that bring in a table another join also brings in are
  // turned round while that helps; bounded by the number of joins.
  const int32_t limit = static_cast<int32_t>(joins.size()) * 2 + 2;
  for (int32_t round = 0; round < limit; ++round) {
    bool changed = false;
    for (int32_t i = 0; i < from->NumArguments() && !changed; ++i) {
      TZQBExprToken* list = ZQBArg(from->Argument(i), 2);
      for (int32_t j = 0; list != nullptr && j < list->NumArguments(); ++j) {
        TZQBExprToken* join = list->Argument(j);
        if (join == nullptr || !IsJoinTarget(Query, join, join->TargetToken)) continue;
        changed = ReverseJoin(Query, toINNERJOIN, join->TargetToken, false);
        break;
      }
    }
    if (!changed) break;
  }
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TZQBExprToken* list = ZQBArg(from->Argument(i), 2);
    for (int32_t j = 0; list != nullptr && j < list->NumArguments(); ++j) {
      TZQBExprToken* join = list->Argument(j);
      if (join != nullptr && join->TargetToken != nullptr &&
          IsJoinTarget(Query, join, join->TargetToken))
        InvalidExpressionError(join->TargetToken, u"this table is the target of multiple join conditions");
    }
  }
  RenumberTables(Query, true);
}

void TZQBExprValidater::ValidateCondition(TZQBExprToken* Holder, int32_t Index) {
  TZQBExprToken* condition = Holder->Argument(Index);
  if (condition == nullptr) return;
  ValidateExpression(condition);
  condition = Holder->Argument(Index);
  CheckTypeSet(condition, zqbtypes::Boolean());
  Holder->SetArgument(Index, RemoveNots(condition, false));
}

void TZQBExprValidater::CheckDuplicateTableNames(TZQBExprToken* Query) {
  TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  auto effective = [](const TZQBExprToken* Item) -> const std::u16string& {
    return Item->CorrelationName.empty() ? Item->Name : Item->CorrelationName;
  };
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TZQBExprToken* item = from->Argument(i);
    if (item == nullptr) continue;
    for (int32_t k = 0; k < i; ++k) {
      const TZQBExprToken* before = from->Argument(k);
      if (before != nullptr && EqualsIgnoreCase(effective(before), effective(item)))
        InvalidExpressionError(item, u"duplicate table or table correlation name found");
    }
    if (!item->CorrelationName.empty() && !IsValidIdentifierName(item->CorrelationName))
      InvalidExpressionError(item, u"invalid correlation name");
  }
}

namespace {

// The join that brings Item in and the item whose list holds it; nil for the
// first item of the FROM clause.
TZQBExprToken* IncomingJoin(TZQBExprToken* From, const TZQBExprToken* Item,
                            TZQBExprToken** Holder) {
  for (int32_t i = 0; i < From->NumArguments(); ++i) {
    TZQBExprToken* joins = ZQBArg(From->Argument(i), 2);
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      TZQBExprToken* join = joins->Argument(j);
      if (join != nullptr && join->TargetToken == Item) {
        if (Holder != nullptr) *Holder = From->Argument(i);
        return join;
      }
    }
  }
  return nullptr;
}

// The joins from the first item of Item's comma group down to Item, top
// first (a group starts at the first FROM item or at a cross join's target).
std::vector<TZQBExprToken*> GroupPath(TZQBExprToken* From, TZQBExprToken* Item) {
  std::vector<TZQBExprToken*> path;
  TZQBExprToken* current = Item;
  for (int32_t step = 0; step <= From->NumArguments(); ++step) {
    TZQBExprToken* holder = nullptr;
    TZQBExprToken* join = IncomingJoin(From, current, &holder);
    if (join == nullptr || join->TokenOperator == toCROSSJOIN) break;
    path.insert(path.begin(), join);
    current = holder;
  }
  return path;
}

TZQBExprToken* GroupRoot(TZQBExprToken* From, TZQBExprToken* Item) {
  std::vector<TZQBExprToken*> path = GroupPath(From, Item);
  if (path.empty()) return Item;
  TZQBExprToken* holder = nullptr;
  IncomingJoin(From, path.front()->TargetToken, &holder);
  return holder;
}

bool InSubtree(TZQBExprToken* From, const TZQBExprToken* Root, const TZQBExprToken* Item) {
  const TZQBExprToken* current = Item;
  for (int32_t step = 0; current != nullptr && step <= From->NumArguments(); ++step) {
    if (current == Root) return true;
    TZQBExprToken* holder = nullptr;
    if (IncomingJoin(From, current, &holder) == nullptr) return false;
    current = holder;
  }
  return false;
}

void TakeJoin(TZQBExprToken* Holder, const TZQBExprToken* Join) {
  TZQBExprToken* joins = ZQBArg(Holder, 2);
  for (int32_t j = 0; j < joins->NumArguments(); ++j)
    if (joins->Argument(j) == Join) {
      joins->DeleteArgument(j);
      return;
    }
}

// Expression is NULL whenever every column of Table is NULL: the table's
// column itself, or arithmetic over such an operand.
bool NullWhenTableNull(const TZQBExprToken* Expression, const TZQBExprToken* Table,
                       int32_t Depth) {
  if (Expression == nullptr || Depth > 64) return false;
  switch (Expression->TokenType) {
    case ttCOLUMNREF:
      return Expression->SourceToken == Table;
    case ttBINARY:
      switch (Expression->TokenOperator) {
        case toADD:
        case toSUB:
        case toMUL:
        case toDIV:
        case toMOD:
          return NullWhenTableNull(Expression->LeftToken(), Table, Depth + 1) ||
                 NullWhenTableNull(Expression->RightToken(), Table, Depth + 1);
        default:
          return false;
      }
    case ttUNARY:
      return Expression->TokenOperator == toNEGATE &&
             NullWhenTableNull(Expression->LeftToken(), Table, Depth + 1);
    default:
      return false;
  }
}

// Condition is never true for a row in which every column of Table is NULL
// (the rows a left outer join of Table adds without a match).
bool RejectsNullRow(const TZQBExprToken* Condition, const TZQBExprToken* Table, int32_t Depth) {
  if (Condition == nullptr || Depth > 64) return false;
  switch (Condition->TokenType) {
    case ttBINARY:
      if (Condition->TokenOperator == toAND)
        return RejectsNullRow(Condition->LeftToken(), Table, Depth + 1) ||
               RejectsNullRow(Condition->RightToken(), Table, Depth + 1);
      if (Condition->TokenOperator == toOR)
        return RejectsNullRow(Condition->LeftToken(), Table, Depth + 1) &&
               RejectsNullRow(Condition->RightToken(), Table, Depth + 1);
      if (IsComparison(Condition->TokenOperator))
        return NullWhenTableNull(Condition->LeftToken(), Table, Depth + 1) ||
               NullWhenTableNull(Condition->RightToken(), Table, Depth + 1);
      return false;
    case ttEXTBINARY:
      switch (Condition->TokenOperator) {
        case toBETWEEN:
        case toNOTBETWEEN:
        case toLIKE:
        case toNOTLIKE:
        case toIN:
        case toNOTIN:
        case toISNOTNULL:
          return Condition->NumArguments() > 0 &&
                 NullWhenTableNull(Condition->Argument(0), Table, Depth + 1);
        default:
          return false;
      }
    default:
      return false;
  }
}

// Some condition of Join (they hold together) rejects the NULL rows of a
// table that the walk reaches from Root, Root included (the tables Join
// itself brings in aside).
bool JoinRejectsNullRowsUnder(TZQBExprToken* From, const TZQBExprToken* Join,
                              const TZQBExprToken* Root) {
  for (int32_t i = 0; i < From->NumArguments(); ++i) {
    const TZQBExprToken* item = From->Argument(i);
    if (item == nullptr || !InSubtree(From, Root, item) ||
        (Join->TargetToken != nullptr && InSubtree(From, Join->TargetToken, item)))
      continue;
    for (int32_t k = 0; k < Join->NumArguments(); ++k)
      if (RejectsNullRow(Join->Argument(k), item, 0)) return true;
  }
  return false;
}

// Item is reached from Ancestor through inner joins only (or is Ancestor).
bool InnerJoinedUnder(TZQBExprToken* From, const TZQBExprToken* Ancestor,
                      const TZQBExprToken* Item) {
  const TZQBExprToken* current = Item;
  for (int32_t step = 0; current != nullptr && step <= From->NumArguments(); ++step) {
    if (current == Ancestor) return true;
    TZQBExprToken* holder = nullptr;
    const TZQBExprToken* join = IncomingJoin(From, current, &holder);
    if (join == nullptr || join->TokenOperator != toINNERJOIN) return false;
    current = holder;
  }
  return false;
}

// The conjuncts of Condition (reached through AND) that refer to tables the
// walk reaches below Driver go into the inner join that brings in the
// deepest of them, when the others lie on its way up to Driver and the way
// is inner joins only: checked there, a conjunct drops the same
// combinations. True when the whole of Condition moved (the node is gone).
// With DryRun nothing moves: true when the whole of Condition would.
bool MoveConjunctsBelow(TZQBExprToken* From, TZQBExprToken*& Condition,
                        const TZQBExprToken* Driver, int32_t Depth, bool DryRun) {
  TZQBExprToken* c = Condition;
  if (c == nullptr || Depth > 64) return false;
  if (c->TokenType == ttBINARY && c->TokenOperator == toAND) {
    TZQBExprToken* left = c->LeftToken();
    TZQBExprToken* right = c->RightToken();
    const bool leftMoved = MoveConjunctsBelow(From, left, Driver, Depth + 1, DryRun);
    if (DryRun && !leftMoved) return false;
    const bool rightMoved = MoveConjunctsBelow(From, right, Driver, Depth + 1, DryRun);
    if (DryRun) return rightMoved;
    return SettleSides(Condition, left, leftMoved, right, rightMoved);
  }
  std::vector<TZQBExprToken*> below;
  for (int32_t i = 0; i < From->NumArguments(); ++i) {
    TZQBExprToken* item = From->Argument(i);
    if (item != nullptr && item != Driver && InSubtree(From, Driver, item) &&
        ConditionReferencesTable(c, item))
      below.push_back(item);
  }
  if (below.empty()) return false;
  TZQBExprToken* deepest = nullptr;
  for (TZQBExprToken* candidate : below) {
    if (!InnerJoinedUnder(From, Driver, candidate)) continue;
    bool others = true;
    for (TZQBExprToken* other : below)
      if (!InnerJoinedUnder(From, other, candidate)) others = false;
    if (others) deepest = candidate;
  }
  if (deepest == nullptr) return false;
  TZQBExprToken* join = IncomingJoin(From, deepest, nullptr);
  if (join == nullptr || DryRun) return join != nullptr;
  if (join->NumArguments() == 0) {
    join->AddArgument(c);
  } else {
    TZQBExprToken* first = join->Argument(0);
    join->DeleteArgument(0);
    TZQBExprToken* both = CreateBooleanBinaryToken(toAND, first, c);
    if (first != nullptr) both->AssignPos(first);
    join->InsertArgument(0, both);
  }
  Condition = nullptr;
  return true;
}

// Join turned round: it brings in the item that held it, from its target.
void TurnJoin(TZQBExprToken* Join, TZQBExprToken* Holder) {
  TZQBExprToken* target = Join->TargetToken;
  TakeJoin(Holder, Join);
  Join->TargetToken = Holder;
  for (int32_t i = 0; i < Join->NumArguments(); ++i)
    if (Join->Argument(i) != nullptr) SwapComparisons(Join->Argument(i));
  ZQBArg(target, 2)->InsertArgument(0, Join);
}

}  // namespace

// The joins of a chain are read from the left: A op1 B ON c1 op2 C ON c2 is
// (A op1 B) op2 C. The walk positions each item's joins in list order and
// each target's own joins under it, so the chain is laid out as:
//
// - an inner or left outer join goes under the last table its conditions
//   refer to (its driver), where that table is reached from the start of its
//   group through inner joins only (a left outer join on the way becomes an
//   inner one when the conditions of an inner join are false for the NULL
//   rows it adds: they are dropped either way); under a table that a left outer join
//   brings in it would be joined to that table alone, so it goes into the
//   list of the item holding the highest such left outer join, after it;
// - a right outer join L RIGHT JOIN T ON c is T LEFT JOIN L ON c: T starts
//   the group and drives a left outer join of the table c refers to, which
//   the inner joins of the group before it are turned round to start from.
//   A left outer join on that way becomes an inner join when c is false for
//   the NULL rows it adds (they could never be joined); otherwise it cannot
//   be turned round and the statement is refused.
//
// Afterwards the FROM items are put in walk order.
void TZQBExprValidater::ArrangeJoins(TZQBExprToken* Query) {
  TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  const int32_t n = from->NumArguments();
  std::vector<TZQBExprToken*> items;
  for (int32_t i = 0; i < n; ++i) {
    if (ZQBArg(from->Argument(i), 2) == nullptr) return;
    items.push_back(from->Argument(i));
  }
  // A left outer join adds rows of NULLs for its table. An inner or right
  // outer join later in the chain whose conditions are false for them drops
  // every such row: the left outer join gives the rows of an inner join and
  // becomes one. From the last join back, so that a join made inner here
  // drops the NULL rows of the left outer joins before it too.
  for (int32_t k = n - 1; k >= 1; --k) {
    const TZQBExprToken* later = items[k] != nullptr ? IncomingJoin(from, items[k], nullptr) : nullptr;
    if (later == nullptr ||
        (later->TokenOperator != toINNERJOIN && later->TokenOperator != toRIGHTOUTERJOIN))
      continue;
    for (int32_t j = k - 1; j >= 1; --j) {
      TZQBExprToken* earlier = items[j] != nullptr ? IncomingJoin(from, items[j], nullptr) : nullptr;
      // A comma starts another chain.
      if (earlier == nullptr || earlier->TokenOperator == toCROSSJOIN) break;
      if (earlier->TokenOperator != toLEFTOUTERJOIN) continue;
      for (int32_t c = 0; c < later->NumArguments(); ++c)
        if (RejectsNullRow(later->Argument(c), items[j], 0)) {
          earlier->TokenOperator = toINNERJOIN;
          break;
        }
    }
  }
  for (int32_t t = 1; t < n; ++t) {
    TZQBExprToken* target = items[t];
    TZQBExprToken* holder = nullptr;
    TZQBExprToken* join = target != nullptr ? IncomingJoin(from, target, &holder) : nullptr;
    if (join == nullptr || join->TokenOperator == toCROSSJOIN) continue;
    TZQBExprToken* group = GroupRoot(from, holder);
    // The last table before the target that the conditions refer to.
    TZQBExprToken* driver = nullptr;
    for (int32_t k = t - 1; k >= 0 && driver == nullptr; --k)
      if (items[k] != nullptr && JoinReferencesTable(join, items[k])) driver = items[k];

    if (join->TokenOperator == toRIGHTOUTERJOIN) {
      if (driver == nullptr || !InSubtree(from, group, driver)) driver = group;
      std::vector<TZQBExprToken*> path = GroupPath(from, driver);
      // A left outer join on the way: the rows it adds without a match show
      // its table (and those under it) as NULLs. When the right join's
      // conditions are never true for such rows, none of them can be joined:
      // the left outer join gives the same rows as an inner join there and
      // becomes one, so that it can be turned round.
      for (TZQBExprToken* step : path)
        if (step->TokenOperator != toINNERJOIN &&
            !JoinRejectsNullRowsUnder(from, join, step->TargetToken))
          InvalidExpressionError(ZQBArg(join, 0) != nullptr ? ZQBArg(join, 0) : join,
                                 u"a right outer join cannot follow a left outer join of the "
                                 u"tables it refers to unless its condition is false for "
                                 u"their NULL rows");
      for (TZQBExprToken* step : path) step->TokenOperator = toINNERJOIN;
      // The target will start the group: a cross join that brought the
      // group in brings the target in.
      TZQBExprToken* cross = IncomingJoin(from, group, nullptr);
      // The group is started from the driver: the inner joins on the way
      // down to it are turned round.
      std::vector<TZQBExprToken*> above;
      for (TZQBExprToken* step : path) {
        TZQBExprToken* item = nullptr;
        IncomingJoin(from, step->TargetToken, &item);
        above.push_back(item);
      }
      for (size_t i = 0; i < path.size(); ++i) TurnJoin(path[i], above[i]);
      TakeJoin(holder, join);
      join->TokenOperator = toLEFTOUTERJOIN;
      join->TargetToken = driver;
      for (int32_t i = 0; i < join->NumArguments(); ++i)
        if (join->Argument(i) != nullptr) SwapComparisons(join->Argument(i));
      ZQBArg(target, 2)->InsertArgument(0, join);
      if (cross != nullptr) cross->TargetToken = target;
      // Conditions on tables the walk positions after the driver are
      // checked where those tables are joined; at least one stays with the
      // join (one that cannot stay is out of scope there, and refused).
      bool stays = false;
      for (int32_t c = 0; c < join->NumArguments() && !stays; ++c) {
        TZQBExprToken* condition = join->Argument(c);
        stays = condition != nullptr && !MoveConjunctsBelow(from, condition, driver, 0, true);
      }
      int32_t c = 0;
      while (stays && c < join->NumArguments()) {
        TZQBExprToken* condition = join->Argument(c);
        if (condition != nullptr && MoveConjunctsBelow(from, condition, driver, 0, false)) {
          join->DeleteArgument(c);
          continue;
        }
        if (condition != join->Argument(c)) join->SetArgument(c, condition);
        ++c;
      }
      continue;
    }

    if (driver == nullptr) driver = group;
    std::vector<TZQBExprToken*> path = GroupPath(from, driver);
    // An inner join whose conditions are false for the NULL rows of a left
    // outer join on the way drops every such row: that join gives the rows
    // of an inner join and becomes one.
    if (join->TokenOperator == toINNERJOIN)
      for (TZQBExprToken* step : path)
        if (step->TokenOperator == toLEFTOUTERJOIN &&
            JoinRejectsNullRowsUnder(from, join, step->TargetToken))
          step->TokenOperator = toINNERJOIN;
    TZQBExprToken* outer = nullptr;
    for (TZQBExprToken* step : path)
      if (step->TokenOperator == toLEFTOUTERJOIN) {
        outer = step;
        break;
      }
    TakeJoin(holder, join);
    if (outer == nullptr) {
      ZQBArg(driver, 2)->InsertArgument(GetJoinPosition(driver, join), join);
      continue;
    }
    // After the outer join, and after every later join of that list whose
    // tables the conditions refer to.
    TZQBExprToken* owner = nullptr;
    IncomingJoin(from, outer->TargetToken, &owner);
    TZQBExprToken* list = ZQBArg(owner, 2);
    int32_t at = 0;
    for (int32_t j = 0; j < list->NumArguments(); ++j) {
      TZQBExprToken* other = list->Argument(j);
      if (other == outer) at = j + 1;
      if (at == 0 || other == nullptr || other->TargetToken == nullptr) continue;
      for (TZQBExprToken* item : items)
        if (item != nullptr && JoinReferencesTable(join, item) &&
            InSubtree(from, other->TargetToken, item))
          at = j + 1;
    }
    list->InsertArgument(at, join);
  }

  // The FROM clause in walk order; the first item starts the walk.
  TZQBExprToken* root = items.empty() ? nullptr : items[0];
  for (int32_t step = 0; root != nullptr && step <= n; ++step) {
    TZQBExprToken* above = nullptr;
    if (IncomingJoin(from, root, &above) == nullptr) break;
    root = above;
  }
  if (root != nullptr && root != from->Argument(0)) {
    for (int32_t i = 0; i < n; ++i)
      if (from->Argument(i) == root) {
        from->DeleteArgument(i);
        from->InsertArgument(0, root);
        break;
      }
  }
  std::vector<const TZQBExprToken*> order = JoinWalkOrder(Query);
  if (static_cast<int32_t>(order.size()) == n) {
    for (int32_t i = 0; i < n; ++i) from->SetArgument(i, const_cast<TZQBExprToken*>(order[i]));
  }
  RenumberTables(Query, false);
}

// ---- Select list ------------------------------------------------------------------------------------

void TZQBExprValidater::ValidateSelectList(TZQBExprToken* Query) {
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  if (list == nullptr || list->NumArguments() == 0)
    ExpectedError(list != nullptr ? list : Query, u"column expression");
  const TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  int32_t i = 0;
  while (i < list->NumArguments()) {
    TZQBExprToken* column = list->Argument(i);
    TZQBExprToken* expression = ZQBArg(column, 0);
    if (expression == nullptr) {
      ++i;
      continue;
    }
    column->Position = i;
    ValidateExpression(expression);
    expression = ZQBArg(column, 0);
    if (expression->TokenType == ttCOLUMNREF && expression->Name == u"*") {
      if (from == nullptr)
        InvalidExpressionError(expression, u"FROM clause required for any column references");
      TZQBExprToken* table = expression->SourceName.empty() ? nullptr : expression->SourceToken;
      const int32_t before = i;
      FExpr->ExpandSelectColumns(Query, table, column, i);
      if (i == before) ++i;
      continue;
    }
    const int32_t type = expression->DataType();
    if (type == ZQB_DT_CHAR || type == ZQB_DT_BYTES) {
      if (expression->Length() == 0) {
        expression->SetLength(60);
      } else if (expression->Length() > 1024) {
        const int32_t collation = expression->Collation;
        expression->SetDataType(ZQB_DT_BLOB);
        if (type == ZQB_DT_CHAR) {
          expression->SetSubType(ZQB_ST_CLOB);
          expression->Collation = collation;
        }
      }
    }
    ++i;
  }
}

void TZQBExprValidater::ValidateSelectColumn(TZQBExprToken* Query, TZQBExprToken* Column) {
  TZQBExprToken* expression = ZQBArg(Column, 0);
  if (expression == nullptr) return;
  NameSelectColumn(Query, Column);
  CheckNotNullConstant(expression);
  const TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  if (list != nullptr && list->TokenOperator == toDISTINCT) CheckNoBlob(expression);
  Column->AssignType(expression);
}

void TZQBExprValidater::NameSelectColumn(TZQBExprToken* Query, TZQBExprToken* Column) {
  std::u16string name = Column->CorrelationName;
  if (name.empty()) {
    const TZQBExprToken* expression = ZQBArg(Column, 0);
    if (IsAggregate(expression)) {
      const TZQBExprToken* a = ZQBArg(expression, 0);
      name = AggregatePhrase(expression->TokenOperator);
      name += u' ';
      if (a == nullptr || a->TokenType != ttCOLUMNREF)
        name += u"Expression";
      else
        name += a->Name == u"*" ? std::u16string(u"ALL") : a->Name;
    } else if (expression->TokenType == ttCOLUMNREF) {
      name = expression->Name;
    } else {
      name = u"Expression";
    }
  }
  const TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  auto taken = [&](const std::u16string& Name) {
    if (EqualsIgnoreCase(Name, u"__RowID")) return true;
    for (int32_t i = 0; i < list->NumArguments() && list->Argument(i) != Column; ++i)
      if (list->Argument(i) != nullptr && EqualsIgnoreCase(list->Argument(i)->CorrelationName, Name))
        return true;
    return false;
  };
  const std::u16string base = name;
  for (int32_t counter = 1; taken(name); ++counter) name = base + IntToString(counter);
  if (!IsValidIdentifierName(name)) InvalidExpressionError(Column, u"invalid correlation name");
  Column->CorrelationName = name;
}

void TZQBExprValidater::CheckAggregateUse(TZQBExprToken* Query) {
  const TAggregateUse use = GetAggregateUse(Query);
  if (!use.HasColumnRef) return;
  TZQBExprToken* at = use.ColumnRefExpression->NextColumnRef(nullptr);
  if (at == nullptr) at = use.ColumnRefExpression;
  if (ZQBArg(Query, ZQB_QUERY_FROM_ARG) == nullptr)
    InvalidExpressionError(at, u"FROM clause required for any column references");
  if (use.HasAggregate && ZQBArg(Query, kGroupArg) == nullptr)
    InvalidExpressionError(at, u"GROUP BY clause required for any column references");
}

void TZQBExprValidater::ValidateInto(TZQBExprToken* Query) {
  TZQBExprToken* into = ZQBArg(Query, kIntoArg);
  if (into == nullptr) return;
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  if (list->NumArguments() != into->NumArguments())
    InvalidExpressionError(
        into, u"the number of SELECT column must match the number of INTO clause parameters");
  TValueScope<TZQBTokenOperator> output(FParamOperator, toOUTPUT);
  for (int32_t i = 0; i < into->NumArguments(); ++i) {
    TZQBExprToken* item = into->Argument(i);
    if (item == nullptr) continue;
    ValidateExpression(item);
    CheckTokenKind(item, {ttDYNPARAMREF});
    if (item->SourceToken != nullptr && list->Argument(i) != nullptr)
      item->SourceToken->AssignType(list->Argument(i));
    CopySourceType(item);
  }
}

// ---- GROUP BY, ORDER BY, set operations -----------------------------------------------------------

void TZQBExprValidater::ValidateGroupBy(TZQBExprToken* Query) {
  TZQBExprToken* group = ZQBArg(Query, kGroupArg);
  if (group == nullptr || group->NumArguments() == 0) return;
  if (group->NumArguments() > ZQB_MAX_GROUP_BY_COLUMNS)
    InvalidExpressionError(
        ZQBArg(group->Argument(0), 0),
        FormatMessageText(u"the maximum number of GROUP BY columns (%s) exceeded",
                          {IntToString(ZQB_MAX_GROUP_BY_COLUMNS)}));
  for (int32_t i = 0; i < group->NumArguments(); ++i) {
    TZQBExprToken* item = group->Argument(i);
    TZQBExprToken* expression = ZQBArg(item, 0);
    if (expression == nullptr) continue;
    CheckCollations(item);
    if (expression->ContainsAggregate())
      InvalidExpressionError(expression, u"aggregate functions not allowed in the GROUP BY clause");
    // A name binds to a select column's correlation name first; the groups
    // are never made by an aggregate's value.
    if (const TZQBExprToken* alias = FindAliasColumn(Query, expression);
        alias != nullptr && ZQBArg(alias, 0) != nullptr && ZQBArg(alias, 0)->ContainsAggregate())
      InvalidExpressionError(expression, u"aggregate functions not allowed in the GROUP BY clause");
    BindToSelectColumn(Query, expression, true, false, false);
  }
}

void TZQBExprValidater::ValidateOrderBy(TZQBExprToken* Query) {
  TZQBExprToken* order = ZQBArg(Query, kOrderArg);
  if (order == nullptr || order->NumArguments() == 0) return;
  const TAggregateUse use = GetAggregateUse(Query);
  if (use.HasAggregate && !use.HasColumnRef && ZQBArg(Query, kGroupArg) == nullptr)
    InvalidExpressionError(ZQBArg(order->Argument(0), 0), u"ORDER BY clause not allowed");
  if (order->NumArguments() > ZQB_MAX_ORDER_BY_COLUMNS)
    InvalidExpressionError(
        ZQBArg(order->Argument(0), 0),
        FormatMessageText(u"the maximum number of ORDER BY columns (%s) exceeded",
                          {IntToString(ZQB_MAX_ORDER_BY_COLUMNS)}));
  for (int32_t i = 0; i < order->NumArguments(); ++i) {
    TZQBExprToken* item = order->Argument(i);
    TZQBExprToken* expression = ZQBArg(item, 0);
    if (expression == nullptr) continue;
    CheckCollations(item);
    if (IsColumnPosition(expression)) {
      BindToColumnPosition(Query, expression);
      continue;
    }
    BindToSelectColumn(Query, expression, true, false, false);
  }
}

// The select column whose correlation name an unqualified name is (nil when
// Expression is no such name).
TZQBExprToken* TZQBExprValidater::FindAliasColumn(TZQBExprToken* Query,
                                                  const TZQBExprToken* Expression) {
  if (Expression == nullptr || Expression->TokenType != ttCOLUMNREF ||
      !Expression->SourceName.empty() || Expression->Name == u"*")
    return nullptr;
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i)
    if (TZQBExprToken* column = list->Argument(i);
        column != nullptr && EqualsIgnoreCase(column->CorrelationName, Expression->Name))
      return column;
  return nullptr;
}

// An unsigned integer alone (not in parentheses) as an ORDER BY item.
bool TZQBExprValidater::IsColumnPosition(const TZQBExprToken* Expression) {
  if (Expression->TokenType != ttCONST || Expression->Parentheses) return false;
  return IsDigits(Expression->TokenConstant);
}

bool TZQBExprValidater::IsDigits(const std::u16string& Text) {
  for (char16_t c : Text)
    if (c < u'0' || c > u'9') return false;
  return !Text.empty();
}

// The item names the visible select column at that position, counted from 1.
void TZQBExprValidater::BindToColumnPosition(TZQBExprToken* Query, TZQBExprToken* Expression) {
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  const std::u16string text = Expression->TokenConstant;
  const int32_t position = text.size() > 9 ? -1 : static_cast<int32_t>(StringToInteger(text));
  TZQBExprToken* match = nullptr;
  int32_t visible = 0;
  for (int32_t i = 0; list != nullptr && i < list->NumArguments() && match == nullptr; ++i) {
    TZQBExprToken* column = list->Argument(i);
    if (column == nullptr || column->Hidden) continue;
    if (++visible == position) match = column;
  }
  if (match == nullptr)
    InvalidExpressionError(Expression, u"the ORDER BY column position is not a column of the "
                                       u"select list");
  MakeSelectColumnRef(Expression, match, false);
  // The position stays its text: the statement's text names the column by
  // it again.
  Expression->TokenConstant = text;
}

void TZQBExprValidater::ValidateNextQuery(TZQBExprToken* Query) {
  TZQBExprToken* next = ZQBArg(Query, kNextArg);
  if (next == nullptr) return;
  ValidateQuery(next, true);
  const int32_t count = RowValueCount(Query);
  if (RowValueCount(next) != count) {
    TZQBExprToken* first = RowValueMember(next, 0);
    InvalidExpressionError(first != nullptr ? first : next, u"column counts do not match");
  }
  const TZQBExprToken* marker = ZQBArg(next, ZQB_QUERY_SETOP_ARG);
  const TZQBTokenOperator op = marker != nullptr ? marker->TokenOperator : toNONE;
  const bool distinctSet = op == toUNION || op == toEXCEPT || op == toINTERSECT;
  const bool distinct = ZQBArg(Query, kSelectArg)->TokenOperator == toDISTINCT;
  for (int32_t i = 0; i < count; ++i) {
    TZQBExprToken* mine = RowValueMember(Query, i);
    TZQBExprToken* theirs = RowValueMember(next, i);
    if (mine == nullptr || theirs == nullptr) continue;
    CheckAssignable(theirs, mine);
    if (distinctSet) {
      CheckNoBlob(mine);
      CheckNoBlob(theirs);
    }
    WidenResultType(mine, theirs);
    if (distinct) CheckNoBlob(mine);
  }
}

void TZQBExprValidater::AddImplicitOrderBy(TZQBExprToken* Query) {
  if (ZQBArg(Query, kOrderArg) != nullptr || Query->NumArguments() <= kOrderArg) return;
  const TZQBExprToken* parent = Query->UpperToken;
  if (parent == nullptr || (parent->TokenOperator != toIN && parent->TokenOperator != toNOTIN))
    return;
  if (Query->TokenOperator == toNONE) return;  // not a sub-query
  const TAggregateUse use = GetAggregateUse(Query);
  if (use.HasAggregate && !use.HasColumnRef) return;
  TZQBTokenPtr order(new TZQBExprToken());
  order->TokenType = ttCLAUSE;
  order->AssignPos(Query);
  const TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  for (int32_t i = 0; i < list->NumArguments(); ++i) {
    const TZQBExprToken* column = list->Argument(i);
    if (column == nullptr || column->Hidden) continue;
    TZQBExprToken* item = new TZQBExprToken();
    order->AddArgument(item);
    item->TokenType = ttSELECTCOLUMNREF;
    item->AssignPos(column);
    TZQBExprToken* reference = new TZQBExprToken();
    item->AddArgument(reference);
    item->AddArgument(nullptr);
    item->AddArgument(nullptr);
    reference->TokenType = ttCOLUMNREF;
    reference->Name = column->CorrelationName;
    reference->AssignPos(column);
    reference->AddArgument(nullptr);
    reference->AddArgument(nullptr);
  }
  Query->SetArgument(kOrderArg, order.release());
}

void TZQBExprValidater::ValidateExtraClauses(TZQBExprToken* Query) {
  for (int32_t i = kFirstExtraArg; i < Query->NumArguments(); ++i) {
    TZQBExprToken* clause = Query->Argument(i);
    if (clause == nullptr) continue;
    if (clause->TokenOperator == toJOININDEXTHRESHHOLD) {
      if (TZQBExprToken* value = ZQBArg(clause, 0)) {
        ValidateExpression(value);
        CheckTokenKind(value, {ttCONST});
        CheckInteger(value);
      }
    } else if (clause->TokenOperator == toRANGE) {
      for (int32_t k = 0; k < 2; ++k) {
        TZQBExprToken* bound = ZQBArg(clause, k);
        if (bound == nullptr) continue;
        ValidateExpression(bound);
        CheckTokenKind(bound, {ttCONST, ttDYNPARAMREF});
        TypeDynamicParameter(bound, ZQB_DT_INTEGER);
        CheckInteger(bound);
      }
    }
  }
}

// ---- Select column binding and aggregates --------------------------------------------------------------

void TZQBExprValidater::BindToSelectColumn(TZQBExprToken* Query, TZQBExprToken* Expression,
                                           bool ByName, bool NoBlobCheck, bool KeepMatches) {
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  TZQBExprToken* match = nullptr;
  if (ByName) {
    match = FindAliasColumn(Query, Expression);
    // A name inside a select column's own expression never names that
    // column: "COUNT(*) + V AS V" reads the FROM item's V.
    for (const TZQBExprToken* up = Expression->UpperToken; match != nullptr && up != nullptr; up = up->UpperToken)
      if (up == match) match = nullptr;
  }
  if (match == nullptr) {
    if (ByName) ValidateExpression(Expression);
    for (int32_t i = 0; i < list->NumArguments() && match == nullptr; ++i)
      if (list->Argument(i) != nullptr && SameExpression(ZQBArg(list->Argument(i), 0), Expression))
        match = list->Argument(i);
  }
  // A kept expression stays as it is; it only makes sure the column exists.
  if (match == nullptr) match = AddHiddenSelectColumn(Query, Expression);
  else if (KeepMatches) return;
  if (!KeepMatches) MakeSelectColumnRef(Expression, match, NoBlobCheck);
}

void TZQBExprValidater::AddSetOrderColumn(TZQBExprToken* Query, const TZQBExprToken* Expression) {
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  const int32_t count = list->NumArguments();
  if (Expression->TokenType == ttCOLUMNREF && Expression->SourceName.empty()) {
    for (int32_t i = 0; i < count; ++i)
      if (list->Argument(i) != nullptr &&
          EqualsIgnoreCase(list->Argument(i)->CorrelationName, Expression->Name))
        return;
  }
  // The ORDER BY expression belongs to the first query of the set operation:
  // a copy is bound among this query's tables as a hidden column, unless one
  // of this query's columns already is the same expression.
  TZQBExprToken* copy = CopyUnmarked(Expression);
  std::vector<TZQBExprToken*> references;
  for (TZQBExprToken* c = copy->NextColumnRef(nullptr); c != nullptr; c = copy->NextColumnRef(c))
    references.push_back(c);
  if (copy->TokenType == ttCOLUMNREF) references.push_back(copy);
  for (TZQBExprToken* c : references) c->SourceToken = nullptr;
  TZQBExprToken* column = new TZQBExprToken();
  column->TokenType = ttSELECTCOLUMN;
  column->Hidden = true;
  column->Position = count;
  column->AssignPos(Expression);
  list->AddArgument(column);
  column->AddArgument(copy);
  ValidateExpression(copy);
  for (int32_t i = 0; i < count; ++i) {
    if (list->Argument(i) == nullptr || !SameExpression(ZQBArg(list->Argument(i), 0), copy))
      continue;
    ReleaseExpression(copy);
    list->DeleteArgument(count);
    FreeTokenTree(column);
    return;
  }
  ValidateSelectColumn(Query, column);
}

void TZQBExprValidater::MakeSelectColumnRef(TZQBExprToken* Expression, TZQBExprToken* Column,
                                            bool NoBlobCheck) {
  // What the replaced operands opened is released before they are freed.
  ReleaseExpression(Expression);
  TZQBExprToken* left = Expression->LeftToken();
  TZQBExprToken* right = Expression->RightToken();
  Expression->SetLeftToken(nullptr);
  Expression->SetRightToken(nullptr);
  FreeTokenTree(left);
  FreeTokenTree(right);
  for (int32_t i = 0; i < Expression->NumArguments(); ++i) {
    TZQBExprToken* a = Expression->Argument(i);
    Expression->SetArgument(i, nullptr);
    FreeTokenTree(a);
  }
  Expression->SetNumArguments(0);
  Expression->TokenType = ttSELECTCOLUMNREF;
  Expression->TokenOperator = toNONE;
  Expression->TokenConstant.clear();
  Expression->SourceName.clear();
  Expression->SourceToken = Column;
  Expression->AssignType(Column);
  if (!NoBlobCheck) CheckNoBlob(Expression);
}

TZQBExprToken* TZQBExprValidater::AddHiddenSelectColumn(TZQBExprToken* Query,
                                                        const TZQBExprToken* Expression) {
  TZQBExprToken* list = ZQBArg(Query, kSelectArg);
  TZQBExprToken* column = new TZQBExprToken();
  column->TokenType = ttSELECTCOLUMN;
  column->Hidden = true;
  column->Position = list->NumArguments();
  column->AssignPos(Expression);
  list->AddArgument(column);
  TZQBExprToken* copy = CopyUnmarked(Expression);
  column->AddArgument(copy);
  ValidateExpression(copy);
  ValidateSelectColumn(Query, column);
  return column;
}

void TZQBExprValidater::BindAggregates(TZQBExprToken* Query, TZQBExprToken* Expression,
                                       bool BindColumns, bool BindQueries) {
  if (Expression == nullptr) return;
  switch (Expression->TokenType) {
    case ttBINARY:
      BindAggregates(Query, Expression->LeftToken(), BindColumns, BindQueries);
      BindAggregates(Query, Expression->RightToken(), BindColumns, BindQueries);
      return;
    case ttUNARY:
      BindAggregates(Query, Expression->LeftToken(), BindColumns, BindQueries);
      return;
    case ttEXTBINARY:
    case ttROWVALUE:
      for (int32_t i = 0; i < Expression->NumArguments(); ++i)
        BindAggregates(Query, Expression->Argument(i), BindColumns, BindQueries);
      return;
    case ttCOLUMNREF:
      if (BindColumns) BindToSelectColumn(Query, Expression, true, true, false);
      return;
    case ttQUERY:
      // A sub-query that IN or EXISTS tests gives rows, not one value: it
      // stays where it is and is validated in its own scope.
      if (IsRowsSubQuery(Expression)) return;
      if (BindQueries) BindToSelectColumn(Query, Expression, BindColumns, true, false);
      return;
    case ttFUNCREF:
      if (IsAggregate(Expression)) {
        const TZQBExprToken* a = ZQBArg(Expression, 0);
        if (a != nullptr && a->ContainsAggregate())
          InvalidExpressionError(Expression, u"nested aggregate functions not allowed");
        const TZQBExprToken* parent = Expression->UpperToken;
        if (parent != nullptr && parent->TokenType == ttSELECTCOLUMN &&
            ZQBArg(parent, 0) == Expression)
          AddPartialAggregates(Query, Expression);
        else
          BindToSelectColumn(Query, Expression, false, true, false);
        return;
      }
      for (int32_t i = 0; i < Expression->NumArguments(); ++i)
        BindAggregates(Query, Expression->Argument(i), BindColumns, BindQueries);
      return;
    default:
      return;
  }
}

void TZQBExprValidater::CheckNoOuterReferences(TZQBExprToken* Query, TZQBExprToken* Having) {
  // HAVING is evaluated on grouped rows, where a sub-query that IN or EXISTS
  // tests cannot read the rows of this query's tables.
  const std::vector<TZQBExprToken*> references = OuterReferences(Query, Having);
  if (!references.empty())
    InvalidExpressionError(references.front(),
                           u"a sub-query tested in HAVING cannot refer to the grouped tables");
}

void TZQBExprValidater::AddPartialAggregates(TZQBExprToken* Query, TZQBExprToken* Aggregate) {
  std::vector<TZQBTokenOperator> parts;
  switch (Aggregate->TokenOperator) {
    case toAVG:
      parts = {toSUM, toCOUNT};
      break;
    case toRUNSUM:
      parts = {toSUM};
      break;
    case toSTDDEV:
      parts = {toSUM, toSUMSQUARE, toCOUNT};
      break;
    default:
      return;
  }
  if (Aggregate->NumArguments() != 1) return;  // already prepared
  std::vector<TZQBExprToken*> copies;
  for (TZQBTokenOperator op : parts) {
    TZQBExprToken* copy = CopyUnmarked(Aggregate);
    copy->TokenOperator = op;
    // A partial aggregate: the SUM of an AVG of dates and times is allowed.
    copy->Hidden = Aggregate->TokenOperator == toAVG;
    copies.push_back(copy);
  }
  for (TZQBExprToken* copy : copies) Aggregate->AddArgument(copy);
  for (TZQBExprToken* copy : copies) BindToSelectColumn(Query, copy, false, true, false);
}

// ---- Conditions moved onto their tables ---------------------------------------------------------------

TZQBExprToken* TZQBExprValidater::AttachTable(TZQBExprToken* Query, TZQBExprToken* Condition) {
  for (TZQBExprToken* c = Condition->NextColumnRef(nullptr); c != nullptr;
       c = Condition->NextColumnRef(c))
    if (c->SourceToken != nullptr && IsFromItemOf(Query, c->SourceToken)) return c->SourceToken;
  return ZQBArg(ZQBArg(Query, ZQB_QUERY_FROM_ARG), 0);
}

bool TZQBExprValidater::AttachCondition(TZQBExprToken* Query, TZQBExprToken* Condition,
                                        TZQBExprToken* Join) {
  TZQBExprToken* table = AttachTable(Query, Condition);
  if (table == nullptr) return false;
  const bool inner = Join != nullptr && Join->TokenOperator == toINNERJOIN;
  // An inner join that a left outer join holds (its table is brought in by
  // one, directly or through inner joins) joins only the rows of that outer
  // join: its conditions stay with it, or rows of the tables before the outer
  // join would be dropped.
  if (inner && Join->TargetToken != nullptr &&
      IsJoinedBy(Query, toLEFTOUTERJOIN, Join->TargetToken))
    return false;
  if (IsJoinedBy(Query, toLEFTOUTERJOIN, table)) {
    if (!inner) return false;
    TZQBExprToken* where = ZQBArg(Query, kWhereArg);
    if (where == nullptr) {
      if (Query->NumArguments() <= kWhereArg) return false;
      where = new TZQBExprToken();
      where->TokenType = ttCLAUSE;
      where->AssignPos(Condition);
      Query->SetArgument(kWhereArg, where);
    }
    where->AddArgument(Condition);
    return true;
  }
  if (Join != nullptr && !inner) return false;
  TZQBExprToken* conditions = ZQBArg(table, 1);
  if (conditions == nullptr) return false;
  conditions->AddArgument(Condition);
  return true;
}

void TZQBExprValidater::DistributeWhereConditions(TZQBExprToken* Query) {
  TZQBExprToken* where = ZQBArg(Query, kWhereArg);
  if (where == nullptr || ZQBArg(Query, ZQB_QUERY_FROM_ARG) == nullptr) return;
  int32_t i = 0;
  while (i < where->NumArguments()) {
    TZQBExprToken* condition = where->Argument(i);
    if (condition != nullptr && MoveWhereCondition(Query, condition)) {
      where->DeleteArgument(i);
    } else {
      if (condition != where->Argument(i)) where->SetArgument(i, condition);
      ++i;
    }
  }
}

bool TZQBExprValidater::MoveWhereCondition(TZQBExprToken* Query, TZQBExprToken*& Condition) {
  TZQBExprToken* c = Condition;
  if (!c->ContainsColumnRef() && !c->ContainsCorrelatedQuery())
    return AttachCondition(Query, c, nullptr);
  if (c->TokenType == ttBINARY && (c->TokenOperator == toAND || c->TokenOperator == toOR)) {
    if (!ContainsJoinComparison(Query, c) && !c->ContainsCorrelatedQuery() &&
        !ContainsJoinCondition(c))
      return AttachCondition(Query, c, nullptr);
    if (c->TokenOperator == toOR) return false;
    TZQBExprToken* left = c->LeftToken();
    TZQBExprToken* right = c->RightToken();
    const bool leftMoved = left != nullptr && MoveWhereCondition(Query, left);
    const bool rightMoved = right != nullptr && MoveWhereCondition(Query, right);
    return SettleSides(Condition, left, leftMoved, right, rightMoved);
  }
  if (c->TokenType == ttBINARY && IsComparison(c->TokenOperator)) {
    if (!HasColumnRefs(c->LeftToken()) && HasColumnRefs(c->RightToken())) SwapComparison(c);
    if (ComparesTwoTables(Query, c)) return false;
  } else if (c->TokenType != ttEXTBINARY && c->TokenType != ttFUNCREF &&
             c->TokenType != ttROWVALUE) {
    return false;
  }
  if (c->ContainsCorrelatedQuery() || ContainsJoinCondition(c)) return false;
  return AttachCondition(Query, c, nullptr);
}

void TZQBExprValidater::DistributeJoinConditions(TZQBExprToken* Query) {
  TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i) {
    TZQBExprToken* list = ZQBArg(from->Argument(i), 2);
    int32_t j = 0;
    while (list != nullptr && j < list->NumArguments()) {
      TZQBExprToken* join = list->Argument(j);
      if (join == nullptr || join->TokenOperator == toCROSSJOIN) {
        ++j;
        continue;
      }
      int32_t k = 0;
      while (k < join->NumArguments()) {
        TZQBExprToken* condition = join->Argument(k);
        if (condition != nullptr && MoveJoinCondition(Query, join, condition, false)) {
          join->DeleteArgument(k);
        } else {
          if (condition != join->Argument(k)) join->SetArgument(k, condition);
          ++k;
        }
      }
      // A join whose conditions all moved to its table still brings that
      // table into the walk: it becomes a cross join.
      if (join->NumArguments() == 0) join->TokenOperator = toCROSSJOIN;
      ++j;
    }
  }
}

bool TZQBExprValidater::MoveJoinCondition(TZQBExprToken* Query, TZQBExprToken* Join,
                                          TZQBExprToken*& Condition, bool InsideOr) {
  TZQBExprToken* c = Condition;
  const bool isAnd = c->TokenType == ttBINARY && c->TokenOperator == toAND;
  const bool isOr = c->TokenType == ttBINARY && c->TokenOperator == toOR;
  if (isAnd || (isOr && !ContainsJoinCondition(c))) {
    if (!InsideOr && !ContainsJoinCondition(c) && !ContainsJoinComparison(Query, c->LeftToken()) &&
        !ContainsJoinComparison(Query, c->RightToken()))
      return AttachCondition(Query, c, Join);
    const bool insideOr = InsideOr || isOr;
    TZQBExprToken* left = c->LeftToken();
    TZQBExprToken* right = c->RightToken();
    const bool leftMoved = left != nullptr && MoveJoinCondition(Query, Join, left, insideOr);
    const bool rightMoved = right != nullptr && MoveJoinCondition(Query, Join, right, insideOr);
    return SettleSides(Condition, left, leftMoved, right, rightMoved);
  }
  if (isOr) return false;
  if (c->TokenType == ttBINARY && IsComparison(c->TokenOperator)) {
    const bool leftRefs = HasColumnRefs(c->LeftToken());
    const bool rightRefs = HasColumnRefs(c->RightToken());
    if (leftRefs == rightRefs) return false;
    if (rightRefs) SwapComparison(c);
  } else if (c->TokenType != ttEXTBINARY && c->TokenType != ttROWVALUE) {
    return false;
  }
  if (InsideOr || ContainsJoinCondition(c)) return false;
  return AttachCondition(Query, c, Join);
}

void TZQBExprValidater::CombineConditionLists(TZQBExprToken* Query) {
  auto fold = [](TZQBExprToken* List) {
    if (List == nullptr) return;
    while (List->NumArguments() > 1) {
      TZQBExprToken* first = List->Argument(0);
      TZQBExprToken* second = List->Argument(1);
      List->DeleteArgument(0);
      List->DeleteArgument(0);
      TZQBExprToken* both = CreateBooleanBinaryToken(toAND, first, second);
      if (first != nullptr) both->AssignPos(first);
      List->InsertArgument(0, both);
    }
  };
  TZQBExprToken* from = ZQBArg(Query, ZQB_QUERY_FROM_ARG);
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
    fold(ZQBArg(from->Argument(i), 1));
  fold(ZQBArg(Query, kWhereArg));
}
