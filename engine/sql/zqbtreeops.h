// Operations on parsed queries and conditions: what a query holds (several
// tables, conditions, optimizer clauses), how its joins relate FROM items,
// turning a join round so that another item drives it, and the rewrites of
// conditions (NOT pushed down to comparisons and predicates, mirrored
// comparisons). They read the query layout of the query grammar (see
// zqbparsequery.cpp and engine/sql/README.md): query argument 2 the select
// list, 6 the FROM clause, 7 WHERE, 9 HAVING, 12.. RANGE and optimizer
// clauses; a FROM item's argument 0 the derived query, 1 its condition
// clause, 2 its join list; a join's TargetToken the item it brings in and
// its arguments its conditions.
//
// Every function takes the node it works on as its first argument (the
// "self" of the operation). None raises, except GetJoinIndexThreshhold on a
// threshold text that is no whole number (the conversion error). Nodes are
// never freed here, except the NOT nodes RemoveNots removes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/zqbtoken.h"

// EQ, NE, LT, LE, GT and GE.
bool IsComparison(TZQBTokenOperator Operator);
// ---- Queries (ttQUERY) ---------------------------------------------------------
bool HasMultipleTables(const TZQBExprToken* Query);
bool HasConditions(const TZQBExprToken* Query);
bool HasNoJoinOptimize(const TZQBExprToken* Query);
bool HasJoinOptimizeCosts(const TZQBExprToken* Query);
bool HasJoinIndexThreshhold(const TZQBExprToken* Query);
// The JOININDEXTHRESHHOLD percentage as a fraction; 0 without the clause.
double GetJoinIndexThreshhold(const TZQBExprToken* Query);
// The first FROM item whose join list holds a join with JoinOperator that
// brings in TableToken; nil when none.
TZQBExprToken* FindJoiningTable(const TZQBExprToken* Query, TZQBTokenOperator JoinOperator,
                                const TZQBExprToken* TableToken);
// FROM items get their index as Position; with IncludeJoins each join too,
// its index in its item's join list.
void RenumberTables(TZQBExprToken* Query, bool IncludeJoins);
// Some join other than ExceptJoin (compared by identity) brings TableToken in.
bool IsJoinTarget(const TZQBExprToken* Query, const TZQBExprToken* ExceptJoin,
                  const TZQBExprToken* TableToken);
bool IsInnerJoined(const TZQBExprToken* Query, const TZQBExprToken* TableToken);
// TableToken, or an item it is inner-joined to (through any chain of inner
// joins), is brought in by a join with JoinOperator.
bool IsJoinedBy(const TZQBExprToken* Query, TZQBTokenOperator JoinOperator,
                const TZQBExprToken* TableToken);
// Turns the join that brings TableToken in round so that TableToken drives
// it; false when no such join (nor a cross join) exists.
bool ReverseJoin(TZQBExprToken* Query, TZQBTokenOperator JoinOperator, TZQBExprToken* TableToken,
                 bool KeepPosition);
// With Move, B is taken out of the FROM clause and put at A's place; without
// it, A and B change places. The items are renumbered either way.
void MoveFromItem(TZQBExprToken* Query, TZQBExprToken* A, TZQBExprToken* B, bool Move);
// No condition of JoinToken refers to an item after Item in the FROM clause
// other than JoinToken's own target.
bool JoinConditionsInOrder(const TZQBExprToken* Query, const TZQBExprToken* Item,
                           const TZQBExprToken* JoinToken);
// The FROM items in the order the join walk positions them: the first item,
// then the target of each of its joins in list order, each followed by the
// tables joined to it (depth first).
std::vector<const TZQBExprToken*> JoinWalkOrder(const TZQBExprToken* Query);
// Every FROM item is reached from the first one, and no join condition
// refers to a table the walk positions after the join's target (a condition
// may refer to any table positioned before it, an earlier join's target
// included).
bool JoinOrderValid(const TZQBExprToken* Query);

// ---- FROM items and joins ------------------------------------------------------
// Where JoinToken goes in Item's join list: right after the last join whose
// target it refers to; otherwise an inner join before the first outer join
// of the list, any other join first.
int32_t GetJoinPosition(const TZQBExprToken* Item, const TZQBExprToken* JoinToken);
bool JoinReferencesTable(const TZQBExprToken* JoinToken, const TZQBExprToken* TableToken);

// ---- Conditions ----------------------------------------------------------------
bool ContainsInputParamRef(const TZQBExprToken* Token);
// The condition relates columns of two FROM items of its own query other
// than by a direct comparison of the two.
bool ContainsJoinCondition(const TZQBExprToken* Token);
bool ConditionReferencesTable(const TZQBExprToken* Token, const TZQBExprToken* TableToken);
void MirrorComparison(TZQBExprToken* Token);
void SwapOperands(TZQBExprToken* Token);
// a > b becomes b < a.
void SwapComparison(TZQBExprToken* Token);
void NegateOperator(TZQBExprToken* Token);
void NegatePredicate(TZQBExprToken* Token);
// SwapComparison on every comparison reached through AND / OR / NOT nodes.
void SwapComparisons(TZQBExprToken* Token);
// Token and Other change places among their parents' operands.
void ExchangeWith(TZQBExprToken* Token, TZQBExprToken* Other);
// The condition with its NOT nodes pushed down to the comparisons and
// predicates and removed; the caller stores the returned root in place of
// Token. The NOT nodes removed are freed.
TZQBExprToken* RemoveNots(TZQBExprToken* Token, bool Negate);
