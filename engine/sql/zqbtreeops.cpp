// Query, condition and join operations on token trees. See zqbtreeops.h for
// the layout they read.
#include "engine/sql/zqbtreeops.h"

#include <algorithm>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Query argument positions.
constexpr int32_t kSelectListArg = 2;
constexpr int32_t kFromArg = 6;
constexpr int32_t kWhereArg = 7;
constexpr int32_t kHavingArg = 9;
// From this position on, clauses are optional and in no fixed slot, so they are found by operator
// through FindExtraClause, not by index.
constexpr int32_t kFirstExtraArg = 12;
// FROM item argument positions.
constexpr int32_t kItemQueryArg = 0;
// These two slots hold list nodes: the conditions attached to the item, and the joins it drives.
constexpr int32_t kItemConditionsArg = 1;
constexpr int32_t kItemJoinsArg = 2;

// Turns an absent node or a clause slot past the end into nil, so lookups can be chained without
// checks in between. Index must not be negative; the upper bound is the one tested.
const TZQBExprToken* ArgumentOrNil(const TZQBExprToken* Token, int32_t Index) {
  if (Token == nullptr || Index >= Token->NumArguments()) return nullptr;
  return Token->Argument(Index);
}

// The cast lets read-only callers and the ones that rewrite the tree share one accessor. The
// result still belongs to Query, and a nil Query gives nil.
TZQBExprToken* FromClause(const TZQBExprToken* Query) {
  return const_cast<TZQBExprToken*>(ArgumentOrNil(Query, kFromArg));
}

TZQBExprToken* JoinList(const TZQBExprToken* Item) {
  return const_cast<TZQBExprToken*>(ArgumentOrNil(Item, kItemJoinsArg));
}

// Unlike FromClause, this needs a non-nil Query. When an operator occurs twice, the clause with
// the lower index wins.
const TZQBExprToken* FindExtraClause(const TZQBExprToken* Query, TZQBTokenOperator Operator) {
  for (int32_t i = kFirstExtraArg; i < Query->NumArguments(); ++i) {
    const TZQBExprToken* clause = Query->Argument(i);
    if (clause != nullptr && clause->TokenOperator == Operator) return clause;
  }
  return nullptr;
}

// These kinds keep their operands in the argument array, so a walker must loop over the arguments
// instead of reading LeftToken and RightToken.
bool IsListNode(const TZQBExprToken* Token) {
  return Token->TokenType == ttEXTBINARY || Token->TokenType == ttFUNCREF ||
         Token->TokenType == ttROWVALUE;
}

// The column references of an expression in descent order (queries are
// leaves). A join filter turns the references to the other tables of its
// condition into linked ones while it exists; they still name their table.
void CollectColumnRefs(const TZQBExprToken* Token, std::vector<const TZQBExprToken*>& Refs) {
  if (Token == nullptr) return;
  switch (Token->TokenType) {
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
      Refs.push_back(Token);
      return;
    case ttBINARY:
      CollectColumnRefs(Token->LeftToken(), Refs);
      CollectColumnRefs(Token->RightToken(), Refs);
      return;
    case ttUNARY:
      CollectColumnRefs(Token->LeftToken(), Refs);
      return;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = 0; i < Token->NumArguments(); ++i)
        CollectColumnRefs(Token->Argument(i), Refs);
      return;
    default:
      return;
  }
}

// Tables are matched by node identity, not by name, so two FROM items over the same table stay
// distinct.
bool HasColumnRefOf(const TZQBExprToken* Token, const TZQBExprToken* TableToken) {
  std::vector<const TZQBExprToken*> refs;
  CollectColumnRefs(Token, refs);
  for (const TZQBExprToken* r : refs)
    if (r->SourceToken == TableToken) return true;
  return false;
}

// Some column reference of Left and some of Right come from different FROM
// items of Node's own query.
bool RelatesItemsOfOwnQuery(const TZQBExprToken* Node, const TZQBExprToken* Left,
                            const TZQBExprToken* Right) {
  std::vector<const TZQBExprToken*> left;
  std::vector<const TZQBExprToken*> right;
  CollectColumnRefs(Left, left);
  CollectColumnRefs(Right, right);
  // References whose source belongs to another query, such as a correlated outer one, are skipped
  // on both sides. With a and b in this query, a.x against b.y gives true, while a.x against a.y
  // or against an outer column gives false.
  const TZQBExprToken* query = Node->FindQueryToken();
  for (const TZQBExprToken* l : left) {
    if (l->SourceToken == nullptr || l->SourceToken->FindQueryToken() != query) continue;
    for (const TZQBExprToken* r : right) {
      if (r->SourceToken == nullptr || r->SourceToken == l->SourceToken) continue;
      if (r->SourceToken->FindQueryToken() == query) return true;
    }
  }
  return false;
}

// The index of Item in the FROM clause: its Position when that points at it,
// else found by search; -1 when absent.
int32_t IndexInFrom(const TZQBExprToken* From, const TZQBExprToken* Item) {
  const int32_t p = Item->Position;
  // Position can be stale while items are being moved, so it is trusted just when the slot really
  // holds Item; otherwise the linear search decides.
  if (p >= 0 && p < From->NumArguments() && From->Argument(p) == Item) return p;
  for (int32_t i = 0; i < From->NumArguments(); ++i)
    if (From->Argument(i) == Item) return i;
  return -1;
}

}  // namespace

bool IsComparison(TZQBTokenOperator Operator) {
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

// ---- Queries ------------------------------------------------------------------------

bool HasMultipleTables(const TZQBExprToken* Query) {
  const TZQBExprToken* from = FromClause(Query);
  return from != nullptr && from->NumArguments() > 1;
}

bool HasConditions(const TZQBExprToken* Query) {
  // A WHERE node counts by its mere presence, whereas an item's condition list must hold at least
  // one entry, since an empty list may stay on the item.
  if (ArgumentOrNil(Query, kWhereArg) != nullptr) return true;
  const TZQBExprToken* from = FromClause(Query);
  if (from == nullptr) return false;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TZQBExprToken* conditions = ArgumentOrNil(from->Argument(i), kItemConditionsArg);
    if (conditions != nullptr && conditions->NumArguments() > 0) return true;
  }
  return false;
}

bool HasNoJoinOptimize(const TZQBExprToken* Query) {
  return FindExtraClause(Query, toNOJOINOPTIMIZE) != nullptr;
}

bool HasJoinOptimizeCosts(const TZQBExprToken* Query) {
  return FindExtraClause(Query, toJOINOPTIMIZECOSTS) != nullptr;
}

bool HasJoinIndexThreshhold(const TZQBExprToken* Query) {
  return FindExtraClause(Query, toJOININDEXTHRESHHOLD) != nullptr;
}

// The clause holds a whole percentage and the result is a fraction: the text 25 gives 0.25. A
// missing clause and a written zero both give 0, so callers that must tell them apart use
// HasJoinIndexThreshhold.
double GetJoinIndexThreshhold(const TZQBExprToken* Query) {
  const TZQBExprToken* clause = FindExtraClause(Query, toJOININDEXTHRESHHOLD);
  const TZQBExprToken* value = ArgumentOrNil(clause, 0);
  if (value == nullptr) return 0;
  return StringToInteger(value->TokenConstant) / 100.0;
}

// A join is stored on the item that drives it and names the table it brings in as TargetToken.
// This searches from the target back to that driver, matching the operator exactly, and gives nil
// for a table no such join brings in.
TZQBExprToken* FindJoiningTable(const TZQBExprToken* Query, TZQBTokenOperator JoinOperator,
                                const TZQBExprToken* TableToken) {
  const TZQBExprToken* from = FromClause(Query);
  if (from == nullptr) return nullptr;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TZQBExprToken* item = from->Argument(i);
    const TZQBExprToken* joins = JoinList(item);
    if (joins == nullptr) continue;
    for (int32_t j = 0; j < joins->NumArguments(); ++j) {
      const TZQBExprToken* join = joins->Argument(j);
      if (join != nullptr && join->TokenOperator == JoinOperator && join->TargetToken == TableToken)
        return item;
    }
  }
  return nullptr;
}

// An item's Position is its index in FROM, a join's Position its index in its driver's list. With
// IncludeJoins false the join positions keep their earlier values, which ReverseJoin depends on
// when it is asked to keep a position.
void RenumberTables(TZQBExprToken* Query, bool IncludeJoins) {
  TZQBExprToken* from = FromClause(Query);
  if (from == nullptr) return;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    TZQBExprToken* item = from->Argument(i);
    if (item == nullptr) continue;
    item->Position = i;
    if (!IncludeJoins) continue;
    TZQBExprToken* joins = JoinList(item);
    if (joins == nullptr) continue;
    for (int32_t j = 0; j < joins->NumArguments(); ++j)
      if (joins->Argument(j) != nullptr) joins->Argument(j)->Position = j;
  }
}

// ExceptJoin leaves one join out of the search, so a caller can ask whether anything else brings
// the table in; nil leaves out nothing.
bool IsJoinTarget(const TZQBExprToken* Query, const TZQBExprToken* ExceptJoin,
                  const TZQBExprToken* TableToken) {
  const TZQBExprToken* from = FromClause(Query);
  if (from == nullptr) return false;
  for (int32_t i = 0; i < from->NumArguments(); ++i) {
    const TZQBExprToken* joins = JoinList(from->Argument(i));
    if (joins == nullptr) continue;
    for (int32_t j = 0; j < joins->NumArguments(); ++j) {
      const TZQBExprToken* join = joins->Argument(j);
      if (join != nullptr && join != ExceptJoin && join->TargetToken == TableToken) return true;
    }
  }
  return false;
}

bool IsInnerJoined(const TZQBExprToken* Query, const TZQBExprToken* TableToken) {
  return FindJoiningTable(Query, toINNERJOIN, TableToken) != nullptr;
}

// Looks for the join on the table itself, then climbs through the inner joins that lead to it. If
// A left-joins B and B inner-joins C, then C counts as left-joined: C has no left driver, the
// climb reaches B, and A is found there.
bool IsJoinedBy(const TZQBExprToken* Query, TZQBTokenOperator JoinOperator,
                const TZQBExprToken* TableToken) {
  const TZQBExprToken* from = FromClause(Query);
  // A chain visits each item at most once; the bound keeps a malformed
  // (cyclic) join graph from looping.
  const int32_t limit = from != nullptr ? from->NumArguments() : 0;
  const TZQBExprToken* table = TableToken;
  for (int32_t step = 0; table != nullptr && step <= limit; ++step) {
    if (FindJoiningTable(Query, JoinOperator, table) != nullptr) return true;
    table = FindJoiningTable(Query, toINNERJOIN, table);
  }
  return false;
}

// Makes TableToken the driver of the item that now drives it, using the same join node. Reversing
// C in the chain A to B to C first turns A to B into B to A, then B to C into C to B, which leaves
// C driving B and B driving A. False means nothing brings the table in by JoinOperator or a cross
// join, and then the tree is untouched.
bool ReverseJoin(TZQBExprToken* Query, TZQBTokenOperator JoinOperator, TZQBExprToken* TableToken,
                 bool KeepPosition) {
  TZQBExprToken* driver = FindJoiningTable(Query, JoinOperator, TableToken);
  if (driver == nullptr) driver = FindJoiningTable(Query, toCROSSJOIN, TableToken);
  if (driver == nullptr) return false;
  // The driver is turned round first when it is itself brought in by such a join.
  ReverseJoin(Query, JoinOperator, driver, false);

  // The list is read after the recursive call because that call may have added a join to it. The
  // count is taken before the removal below, so a value above 1 means the driver still has other
  // joins afterwards.
  TZQBExprToken* driverJoins = JoinList(driver);
  const int32_t n = driverJoins->NumArguments();
  TZQBExprToken* join = nullptr;
  for (int32_t j = 0; j < n; ++j) {
    TZQBExprToken* candidate = driverJoins->Argument(j);
    // The target alone identifies the join here, since the driver may have been found through
    // either JoinOperator or a cross join.
    if (candidate != nullptr && candidate->TargetToken == TableToken) {
      join = candidate;
      // This detaches the node without freeing it; the same node is changed and inserted under
      // TableToken further down.
      driverJoins->DeleteArgument(j);
      break;
    }
  }
  if (join == nullptr) return false;

  // Turning a right outer join round makes the preserved table the driver: A right-joined to B
  // equals B left-joined to A. Inner and cross joins read the same both ways and keep their
  // operator.
  if (join->TokenOperator == toRIGHTOUTERJOIN) join->TokenOperator = toLEFTOUTERJOIN;
  join->TargetToken = driver;
  // The comparisons are turned round with the join so that their sides still follow driver and
  // target: a.x < b.y becomes b.y > a.x, with the same meaning.
  for (int32_t i = 0; i < join->NumArguments(); ++i)
    if (join->Argument(i) != nullptr) SwapComparisons(join->Argument(i));

  // TableToken must already carry a join list, even an empty one, because the node is inserted
  // straight into it.
  TZQBExprToken* tableJoins = JoinList(TableToken);
  // A kept position beyond the new list is clipped to its end.
  const int32_t count = tableJoins->NumArguments();
  // GetJoinPosition reads the join's conditions and the targets already in the list, so it runs
  // before the insertion.
  const int32_t at =
      KeepPosition ? std::clamp(join->Position, 0, count) : GetJoinPosition(TableToken, join);
  tableJoins->InsertArgument(at, join);

  // When the driver has no other joins, the two items can just trade places. Otherwise a trade
  // would put the driver behind tables it still drives: with FROM A, X, T and A also joining X, a
  // swap gives T, X, A, while the move gives T, A, X.
  MoveFromItem(Query, driver, TableToken, n > 1);
  if (n > 1) {
    for (int32_t j = 0; j < tableJoins->NumArguments(); ++j) {
      TZQBExprToken* other = tableJoins->Argument(j);
      // The tables TableToken already drove follow it ahead of the old driver. From T, A, X, Y
      // with T joining Y this yields T, Y, A, X; since each one is inserted at the driver's
      // current index, several of them keep their join order.
      if (other != nullptr && other->TargetToken != driver)
        MoveFromItem(Query, driver, other->TargetToken, true);
    }
  }
  return true;
}

// With Move, B is taken out and put at the index A had, so a B that stood after A ends up directly
// before it and the items between shift by one. Without Move the two trade slots. If either is
// absent from FROM, the order stays as it is.
void MoveFromItem(TZQBExprToken* Query, TZQBExprToken* A, TZQBExprToken* B, bool Move) {
  TZQBExprToken* from = FromClause(Query);
  if (from != nullptr && A != B) {
    const int32_t a = IndexInFrom(from, A);
    const int32_t b = IndexInFrom(from, B);
    if (a >= 0 && b >= 0) {
      if (Move) {
        // Both indexes were found before the removal. With A at 0 and B at 2, removing 2 leaves
        // index 0 valid, and the insertion pushes A to 1.
        from->DeleteArgument(b);
        from->InsertArgument(a, B);
      } else {
        from->SetArgument(a, B);
        from->SetArgument(b, A);
      }
    }
  }
  // Item positions must match the new order for later lookups. Join positions are left alone so
  // that a following ReverseJoin can still restore a kept one.
  RenumberTables(Query, false);
}

// Tests the order of FROM itself, not the walk order: the join's conditions may use Item, items
// before it and the join's own target, but no other item after it. Without a FROM clause, or with
// Item not in it, there is nothing to violate and the result is true.
bool JoinConditionsInOrder(const TZQBExprToken* Query, const TZQBExprToken* Item,
                           const TZQBExprToken* JoinToken) {
  const TZQBExprToken* from = FromClause(Query);
  if (from == nullptr) return true;
  const int32_t start = IndexInFrom(from, Item);
  if (start < 0) return true;
  for (int32_t i = start + 1; i < from->NumArguments(); ++i) {
    const TZQBExprToken* later = from->Argument(i);
    if (later == JoinToken->TargetToken) continue;
    if (JoinReferencesTable(JoinToken, later)) return false;
  }
  return true;
}

std::vector<const TZQBExprToken*> JoinWalkOrder(const TZQBExprToken* Query) {
  std::vector<const TZQBExprToken*> order;
  const TZQBExprToken* from = FromClause(Query);
  if (from == nullptr || from->NumArguments() == 0) return order;
  const size_t limit = static_cast<size_t>(from->NumArguments());
  // Depth first with an explicit stack; an item met twice (a malformed,
  // cyclic join graph) is not walked again.
  std::vector<const TZQBExprToken*> pending{from->Argument(0)};
  // The bound lets the result grow to one more than the FROM count. JoinOrderValid compares the
  // sizes, so a walk that strays outside FROM shows up there as a mismatch.
  while (!pending.empty() && order.size() <= limit) {
    const TZQBExprToken* item = pending.back();
    pending.pop_back();
    if (item == nullptr || std::find(order.begin(), order.end(), item) != order.end()) continue;
    order.push_back(item);
    const TZQBExprToken* joins = JoinList(item);
    // Targets are pushed last to first so that the first join is popped first. If A joins B and C,
    // and B joins D, the order is A, B, D, C.
    for (int32_t j = joins != nullptr ? joins->NumArguments() - 1 : -1; j >= 0; --j)
      if (joins->Argument(j) != nullptr) pending.push_back(joins->Argument(j)->TargetToken);
  }
  return order;
}

// Checks that the join graph can be executed as it stands: the walk must cover as many items as
// FROM has, and no condition may need a table visited after its join's target. With walk order A,
// B, C, a condition on the join from A to B that mentions C makes it invalid.
bool JoinOrderValid(const TZQBExprToken* Query) {
  const TZQBExprToken* from = FromClause(Query);
  if (from == nullptr) return true;
  const std::vector<const TZQBExprToken*> order = JoinWalkOrder(Query);
  // Every item is walked from the first one, once.
  if (static_cast<int32_t>(order.size()) != from->NumArguments()) return false;
  for (const TZQBExprToken* item : order) {
    const TZQBExprToken* joins = JoinList(item);
    for (int32_t j = 0; joins != nullptr && j < joins->NumArguments(); ++j) {
      const TZQBExprToken* join = joins->Argument(j);
      if (join == nullptr) continue;
      auto target = std::find(order.begin(), order.end(), join->TargetToken);
      // A join without a target, or with one the walk did not reach, also ends here.
      if (target == order.end()) return false;
      // The condition is decided when the target is positioned: the tables
      // walked after it stand on no row yet.
      for (auto later = target + 1; later != order.end(); ++later)
        if (JoinReferencesTable(join, *later)) return false;
    }
  }
  return true;
}

// ---- FROM items and joins ----------------------------------------------------------

int32_t GetJoinPosition(const TZQBExprToken* Item, const TZQBExprToken* JoinToken) {
  // Gives the slot for JoinToken in Item's list. For the list inner X, left Y, left Z, a new inner
  // join that uses neither Y nor Z nor X goes to 1, ahead of the outer joins; one that refers to Y
  // goes to 2; an outer join that refers to none goes to 0.
  const TZQBExprToken* joins = JoinList(Item);
  const int32_t n = joins != nullptr ? joins->NumArguments() : 0;
  int32_t lowestOuter = -1;
  for (int32_t i = n - 1; i >= 0; --i) {
    const TZQBExprToken* join = joins->Argument(i);
    if (join == nullptr) continue;
    // The scan runs from the end, so the first hit is the last table the condition depends on.
    // This takes precedence over placing an inner join before the outer ones, since its condition
    // needs that table's row.
    if (JoinReferencesTable(JoinToken, join->TargetToken)) return i + 1;
    // Later passes have lower indexes and overwrite the value, so it ends as the first outer join
    // in the list.
    if (JoinToken->TokenOperator == toINNERJOIN &&
        (join->TokenOperator == toLEFTOUTERJOIN || join->TokenOperator == toRIGHTOUTERJOIN))
      lowestOuter = i;
  }
  return lowestOuter >= 0 ? lowestOuter : 0;
}

bool JoinReferencesTable(const TZQBExprToken* JoinToken, const TZQBExprToken* TableToken) {
  for (int32_t i = 0; i < JoinToken->NumArguments(); ++i) {
    const TZQBExprToken* condition = JoinToken->Argument(i);
    if (condition != nullptr && ConditionReferencesTable(condition, TableToken)) return true;
  }
  return false;
}

// ---- Conditions ----------------------------------------------------------------------

bool ContainsInputParamRef(const TZQBExprToken* Token) {
  if (Token == nullptr) return false;
  switch (Token->TokenType) {
    case ttBINARY:
      return ContainsInputParamRef(Token->LeftToken()) ||
             ContainsInputParamRef(Token->RightToken());
    case ttUNARY:
      return ContainsInputParamRef(Token->LeftToken());
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      for (int32_t i = 0; i < Token->NumArguments(); ++i)
        if (ContainsInputParamRef(Token->Argument(i))) return true;
      return false;
    case ttDYNPARAMREF: {
      const TZQBExprToken* declared = Token->SourceToken;
      // The reference itself has no direction; its declaration does. A parameter that is output
      // only, or a reference not yet bound to a declaration, does not count.
      return declared != nullptr &&
             (declared->TokenOperator == toINPUT || declared->TokenOperator == toINPUTOUTPUT);
    }
    // A join reached through an item's join list is judged by its first argument, its condition; a
    // cross join may have none.
    case ttJOIN:
      return Token->NumArguments() > 0 && ContainsInputParamRef(Token->Argument(0));
    case ttQUERY: {
      if (const TZQBExprToken* list = ArgumentOrNil(Token, kSelectListArg))
        for (int32_t i = 0; i < list->NumArguments(); ++i)
          if (ContainsInputParamRef(ArgumentOrNil(list->Argument(i), 0))) return true;
      if (const TZQBExprToken* from = FromClause(Token)) {
        for (int32_t i = 0; i < from->NumArguments(); ++i) {
          const TZQBExprToken* item = from->Argument(i);
          if (item == nullptr) continue;
          // The item's query slot is read just for derived tables; for other items the search goes
          // on with their conditions and joins.
          if (item->TokenOperator == toDERIVED &&
              ContainsInputParamRef(ArgumentOrNil(item, kItemQueryArg)))
            return true;
          for (int32_t arg : {kItemConditionsArg, kItemJoinsArg}) {
            const TZQBExprToken* clause = ArgumentOrNil(item, arg);
            if (clause == nullptr) continue;
            for (int32_t j = 0; j < clause->NumArguments(); ++j)
              if (ContainsInputParamRef(clause->Argument(j))) return true;
          }
        }
      }
      if (const TZQBExprToken* where = ArgumentOrNil(Token, kWhereArg))
        for (int32_t i = 0; i < where->NumArguments(); ++i)
          if (ContainsInputParamRef(where->Argument(i))) return true;
      if (ContainsInputParamRef(ArgumentOrNil(Token, kHavingArg))) return true;
      // RANGE sits among the extra clauses and has two expressions, either of which may hold a
      // parameter.
      if (const TZQBExprToken* range = FindExtraClause(Token, toRANGE))
        return ContainsInputParamRef(ArgumentOrNil(range, 0)) ||
               ContainsInputParamRef(ArgumentOrNil(range, 1));
      return false;
    }
    default:
      return false;
  }
}

bool ContainsJoinCondition(const TZQBExprToken* Token) {
  if (Token == nullptr) return false;
  if (Token->TokenType == ttUNARY) return ContainsJoinCondition(Token->LeftToken());
  if (Token->TokenType == ttBINARY) {
    const TZQBExprToken* left = Token->LeftToken();
    const TZQBExprToken* right = Token->RightToken();
    if (ContainsJoinCondition(left) || ContainsJoinCondition(right)) return true;
    // A comparison does not count by itself; it counts through something inside its operands. So
    // a.x = b.y gives false, a.x + b.y > 5 gives true through the addition, and a.x = 1 OR b.y = 2
    // gives true because its two sides use different items.
    if (left == nullptr || right == nullptr || IsComparison(Token->TokenOperator)) return false;
    // This cheap test spares building the two reference lists when one side has no columns at all.
    if (!left->ContainsColumnRef() || !right->ContainsColumnRef()) return false;
    return RelatesItemsOfOwnQuery(Token, left, right);
  }
  if (IsListNode(Token)) {
    for (int32_t i = 0; i < Token->NumArguments(); ++i)
      if (ContainsJoinCondition(Token->Argument(i))) return true;
    // The first argument with a column is compared with each later one, as in a.x BETWEEN b.y AND
    // 5. If no argument has a column, k equals the count, the second loop does not run, and
    // Argument(k) is not read out of range.
    int32_t k = 0;
    while (k < Token->NumArguments() &&
           (Token->Argument(k) == nullptr || !Token->Argument(k)->ContainsColumnRef()))
      ++k;
    for (int32_t j = k + 1; j < Token->NumArguments(); ++j)
      if (RelatesItemsOfOwnQuery(Token, Token->Argument(k), Token->Argument(j))) return true;
    return false;
  }
  return false;
}

// Walks the logical structure down to comparisons and predicates, then searches their operands in
// full. Other binary operators, such as arithmetic, are not conditions and give false when met at
// this level.
bool ConditionReferencesTable(const TZQBExprToken* Token, const TZQBExprToken* TableToken) {
  if (Token == nullptr) return false;
  switch (Token->TokenType) {
    case ttBINARY:
      if (Token->TokenOperator == toAND || Token->TokenOperator == toOR)
        return ConditionReferencesTable(Token->LeftToken(), TableToken) ||
               ConditionReferencesTable(Token->RightToken(), TableToken);
      if (IsComparison(Token->TokenOperator))
        return HasColumnRefOf(Token->LeftToken(), TableToken) ||
               HasColumnRefOf(Token->RightToken(), TableToken);
      return false;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      return HasColumnRefOf(Token, TableToken);
    case ttUNARY:
      return ConditionReferencesTable(Token->LeftToken(), TableToken);
    default:
      return false;
  }
}

// Changes the operator to suit exchanged operands, which is not negation: 5 > x becomes x < 5.
// Equality and inequality are symmetric and stay. Used without SwapOperands it would change the
// meaning.
void MirrorComparison(TZQBExprToken* Token) {
  switch (Token->TokenOperator) {
    case toGE:
      Token->TokenOperator = toLE;
      break;
    case toLE:
      Token->TokenOperator = toGE;
      break;
    case toGT:
      Token->TokenOperator = toLT;
      break;
    case toLT:
      Token->TokenOperator = toGT;
      break;
    default:
      break;
  }
}

void SwapOperands(TZQBExprToken* Token) {
  // The left operand is kept in a local because the next call overwrites it.
  TZQBExprToken* left = Token->LeftToken();
  Token->SetLeftToken(Token->RightToken());
  Token->SetRightToken(left);
}

void SwapComparison(TZQBExprToken* Token) {
  MirrorComparison(Token);
  SwapOperands(Token);
}

// Changes this node alone. For AND and OR that is half of De Morgan's rule; the operands must be
// negated as well, which RemoveNots does. Negating a comparison keeps SQL's three-valued logic
// intact: with a NULL operand both a >= b and a < b are unknown.
void NegateOperator(TZQBExprToken* Token) {
  switch (Token->TokenOperator) {
    case toAND:
      Token->TokenOperator = toOR;
      break;
    case toOR:
      Token->TokenOperator = toAND;
      break;
    case toEQ:
      Token->TokenOperator = toNE;
      break;
    case toNE:
      Token->TokenOperator = toEQ;
      break;
    case toGE:
      Token->TokenOperator = toLT;
      break;
    case toLT:
      Token->TokenOperator = toGE;
      break;
    case toGT:
      Token->TokenOperator = toLE;
      break;
    case toLE:
      Token->TokenOperator = toGT;
      break;
    default:
      break;
  }
}

// Each predicate is exchanged with its opposite, so applying this twice restores the node. The
// arguments need no change.
void NegatePredicate(TZQBExprToken* Token) {
  switch (Token->TokenOperator) {
    case toBETWEEN:
      Token->TokenOperator = toNOTBETWEEN;
      break;
    case toNOTBETWEEN:
      Token->TokenOperator = toBETWEEN;
      break;
    case toCONTAINS:
      Token->TokenOperator = toNOTCONTAINS;
      break;
    case toNOTCONTAINS:
      Token->TokenOperator = toCONTAINS;
      break;
    case toCONTAINSANY:
      Token->TokenOperator = toNOTCONTAINSANY;
      break;
    case toNOTCONTAINSANY:
      Token->TokenOperator = toCONTAINSANY;
      break;
    case toIN:
      Token->TokenOperator = toNOTIN;
      break;
    case toNOTIN:
      Token->TokenOperator = toIN;
      break;
    case toISNOTNULL:
      Token->TokenOperator = toISNULL;
      break;
    case toISNULL:
      Token->TokenOperator = toISNOTNULL;
      break;
    case toLIKE:
      Token->TokenOperator = toNOTLIKE;
      break;
    case toNOTLIKE:
      Token->TokenOperator = toLIKE;
      break;
    default:
      break;
  }
}

void SwapComparisons(TZQBExprToken* Token) {
  if (Token == nullptr) return;
  if (Token->TokenType == ttBINARY) {
    // The descent stops at a comparison, because anything below it is an operand whose order
    // carries meaning. Predicates such as BETWEEN have no mirrored form and are left as written.
    if (IsComparison(Token->TokenOperator)) {
      SwapComparison(Token);
      return;
    }
    SwapComparisons(Token->LeftToken());
    SwapComparisons(Token->RightToken());
  } else if (Token->TokenType == ttUNARY) {
    SwapComparisons(Token->LeftToken());
  }
}

// Both nodes must hang from their parents as operands, not as arguments: a node that is not the
// left operand is taken to be the right one. A node without a parent is a root, and then that side
// needs no relinking.
void ExchangeWith(TZQBExprToken* Token, TZQBExprToken* Other) {
  // Both parents are read before any setter runs, because attaching a node as an operand changes
  // its UpperToken.
  TZQBExprToken* parent = Token->UpperToken;
  TZQBExprToken* otherParent = Other->UpperToken;
  if (parent != nullptr) {
    if (parent->LeftToken() == Token)
      parent->SetLeftToken(Other);
    else
      parent->SetRightToken(Other);
  }
  if (otherParent != nullptr) {
    if (otherParent->LeftToken() == Other)
      otherParent->SetLeftToken(Token);
    else
      otherParent->SetRightToken(Token);
  }
}

// Pushes negation down to the leaves, with Negate saying whether the enclosing NOTs add up to one.
// NOT (a = 1 OR b LIKE c) becomes a <> 1 AND b NOT LIKE c, and NOT NOT x becomes x. The returned
// node may differ from Token, which may have been deleted, so the caller must store the result.
TZQBExprToken* RemoveNots(TZQBExprToken* Token, bool Negate) {
  if (Token == nullptr) return nullptr;
  switch (Token->TokenType) {
    case ttBINARY:
      if (Token->TokenOperator == toAND || Token->TokenOperator == toOR) {
        // The operands take the same Negate as this node, and the connective is flipped
        // afterwards, which together complete De Morgan's rule.
        Token->SetLeftToken(RemoveNots(Token->LeftToken(), Negate));
        Token->SetRightToken(RemoveNots(Token->RightToken(), Negate));
      }
      if (Negate) NegateOperator(Token);
      return Token;
    case ttEXTBINARY:
      if (Negate) NegatePredicate(Token);
      return Token;
    case ttUNARY:
      if (Token->TokenOperator == toNOT) {
        TZQBExprToken* parent = Token->UpperToken;
        TZQBExprToken* result = RemoveNots(Token->LeftToken(), !Negate);
        // The operand has been taken over by result, so the NOT node lets go of it before it is
        // deleted.
        Token->SetLeftToken(nullptr);
        delete Token;
        // The surviving node still has to point past the deleted NOT to its parent. The parent's
        // own link to it is set by the caller from the return value.
        if (result != nullptr) result->UpperToken = parent;
        return result;
      }
      break;
    default:
      break;
  }
  // What is left has no opposite operator to switch to, such as a boolean column, a function or a
  // query, so a negation that reaches it is written out as a new NOT node.
  if (!Negate) return Token;
  // The parent must be read before Token becomes the new node's operand, since that step makes the
  // new node Token's UpperToken.
  TZQBExprToken* parent = Token->UpperToken;
  auto* node = new TZQBExprToken();
  node->TokenType = ttUNARY;
  node->TokenOperator = toNOT;
  node->SetDataType(ZQB_DT_BOOLEAN);
  node->AssignPos(Token);
  node->SetLeftToken(Token);
  node->UpperToken = parent;
  return node;
}
