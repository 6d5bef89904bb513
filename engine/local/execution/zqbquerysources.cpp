// Query sources, join order and the execution plan of a query: the query
// filters set on the FROM tables' cursors, the conditions moved after the
// join, the join re-ordering, the join filters and the plan text written
// around an execution. TZQBQueryManager's operations of this topic; see
// zqbquerymgr.h and README.md (Query sources and plans).
//
// Tokens read here: the query's FROM clause (argument 6) holds every FROM
// table; a table token's argument 1 is its condition clause, argument 2 its
// join list; a join token's TargetToken is the joined table, argument 0 its
// condition, FilterObject the join filter. A condition's FilterObject is the
// query filter made for it on its table's cursor.
#include "engine/local/execution/zqbquerymgr.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqbstring.h"
#include "engine/local/cursors/zqbcursorvalue.h"
#include "engine/local/cursors/zqbfilterexpr.h"
#include "engine/local/cursors/zqblocalcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/sql/zqbbuilder.h"
#include "engine/sql/zqbtreeops.h"
#include "engine/values/zqbdatatype.h"

namespace {

// The first two positions count in the query token's arguments, the last two in a table token's.
// Reads go through ArgumentOrNil, so an absent clause comes back as null instead of failing.
constexpr int32_t kFromArg = 6;
constexpr int32_t kWhereArg = 7;
constexpr int32_t kTableConditionsArg = 1;
constexpr int32_t kTableJoinsArg = 2;

// The threshold of inner-joined tables without JOININDEXTHRESHHOLD.
constexpr double kDefaultJoinIndexThreshhold = 0.75;
// Outer-joined tables, join conditions and live filters: no threshold.
constexpr double kNoIndexThreshhold = 2.0;

// Null for a null token or an index out of range, so calls can be nested down a path without a
// test at each step, as LiveCondition does with three of them.
TZQBExprToken* ArgumentOrNil(const TZQBExprToken* Token, int32_t Index) {
  if (Token == nullptr || Index < 0 || Index >= Token->NumArguments()) return nullptr;
  return Token->Argument(Index);
}

// A missing list counts as empty, which lets the loops below run zero times over an absent clause.
int32_t ListCount(const TZQBExprToken* List) { return List != nullptr ? List->NumArguments() : 0; }

// The exact type test saves the dynamic_cast in the common case. The cast still finds derived
// classes, and gives null for a null value or a value of another class.
TZQBCursorValue* CursorValueOf(const TZQBExprToken* Table) {
  TZQBValue* value = Table != nullptr ? Table->Value.get() : nullptr;
  // A table's value is a cursor value of that class exactly, nearly always.
  if (value != nullptr && typeid(*value) == typeid(TZQBCursorValue)) return static_cast<TZQBCursorValue*>(value);
  return dynamic_cast<TZQBCursorValue*>(value);
}

// Null while the table's value is not a cursor value or holds no cursor, so callers must test the
// result before use.
TZQBLocalCursor* CursorOf(const TZQBExprToken* Table) {
  TZQBCursorValue* value = CursorValueOf(Table);
  return value != nullptr ? value->Cursor() : nullptr;
}

// A table without a cursor counts as 0 rows, the same as an empty table, both in the plan lines
// and in the join ordering.
int32_t CursorRowCount(const TZQBExprToken* Table) {
  TZQBLocalCursor* cursor = CursorOf(Table);
  return cursor != nullptr ? cursor->GetRowCount() : 0;
}

// FilterObject can be null or of another class. Both give null here, which the callers read as "no
// filter made yet".
TZQBLocalFilter* FilterOf(const TZQBExprToken* Token) {
  return Token != nullptr ? dynamic_cast<TZQBLocalFilter*>(Token->FilterObject) : nullptr;
}

// "Name" or "Name (Correlation)".
std::u16string DisplayName(const TZQBExprToken* Table) {
  std::u16string name = Table->Name;
  if (!Table->CorrelationName.empty()) name += u" (" + Table->CorrelationName + u")";
  return name;
}

// Any operator but the two outer joins is named an inner join. WriteJoinPlan leaves cross joins
// out before it asks for this text.
std::u16string JoinKindText(TZQBTokenOperator Operator) {
  switch (Operator) {
    case toLEFTOUTERJOIN:
      return u"left outer join";
    case toRIGHTOUTERJOIN:
      return u"right outer join";
    default:
      return u"inner join";
  }
}

// Equal levels stay; different levels make a partly optimised whole.
int32_t CombineAndOptimizeType(int32_t Left, int32_t Right) { return Left == Right ? Left : 1; }

// The plan text of a filter's condition (with the optimiser's annotations).
std::u16string FilterPlanText(TZQBLocalFilter* Filter) {
  // A null filter, a filter of another class and one without an expression all give an empty text,
  // which shows in the plan as an empty line.
  auto* exprFilter = dynamic_cast<TZQBExprFilter*>(Filter);
  if (exprFilter == nullptr || exprFilter->Expr() == nullptr) return std::u16string();
  return exprFilter->Expr()->GetPlan();
}

// The builder's settings, given back when the scope ends.
class TBuilderSettings {
 public:
  // The settings are read here, so the object has to be created before the first setting is
  // changed.
  explicit TBuilderSettings(TZQBExprBuilder& Builder)
      : FBuilder(Builder),
        FLevel(Builder.IndentationLevel()),
        FLineBreaks(Builder.IncludeLineBreaks()),
        FPlan(Builder.IncludePlan()) {}
  // The built expression is cleared as well, so its text must be taken from the builder before the
  // scope ends.
  ~TBuilderSettings() {
    FBuilder.ClearExpr();
    FBuilder.SetIndentationLevel(FLevel);
    FBuilder.SetIncludeLineBreaks(FLineBreaks);
    FBuilder.SetIncludePlan(FPlan);
  }
  TBuilderSettings(const TBuilderSettings&) = delete;
  TBuilderSettings& operator=(const TBuilderSettings&) = delete;

 private:
  TZQBExprBuilder& FBuilder;
  int32_t FLevel;
  bool FLineBreaks;
  bool FPlan;
};

}  // namespace

// ---- Token access and plan helpers ------------------------------------------------------

namespace {

TZQBExprToken* FromList(const TZQBQueryManager& M) { return ArgumentOrNil(M.Tokens(), kFromArg); }

int32_t NumSourceTables(const TZQBQueryManager& M) { return ListCount(FromList(M)); }

TZQBExprToken* SourceTable(const TZQBQueryManager& M, int32_t Index) {
  return ArgumentOrNil(FromList(M), Index);
}

// A query of one table whose one condition is the table's own (none left
// in WHERE): the table, that condition, its filter and the table's cursor.
struct TOneTableCondition {
  TZQBExprToken* Table = nullptr;
  TZQBExprToken* Condition = nullptr;
  TZQBLocalFilter* Filter = nullptr;
  TZQBLocalCursor* Cursor = nullptr;
};

// Fills Out step by step and can return False with some fields already set, so Out is to be read
// only after True. The filter must exist already, which means CreateSourceFilters has to run first
// and must have left the condition on its table.
bool OneTableCondition(const TZQBQueryManager& M, TOneTableCondition& Out) {
  if (ListCount(ArgumentOrNil(M.Tokens(), kWhereArg)) != 0 || NumSourceTables(M) != 1)
    return false;
  TZQBExprToken* table = SourceTable(M, 0);
  TZQBExprToken* conditions = ArgumentOrNil(table, kTableConditionsArg);
  if (ListCount(conditions) != 1) return false;
  Out.Table = table;
  Out.Condition = conditions->Argument(0);
  Out.Filter = FilterOf(Out.Condition);
  Out.Cursor = CursorOf(table);
  return Out.Filter != nullptr && Out.Cursor != nullptr;
}

// The session's builder (the one of the configuration the catalogue belongs to).
TZQBExprBuilder& PlanBuilder(const TZQBQueryManager& M) {
  TZQBCatalog* catalog = M.Catalog();
  TZQBExprBuilder* builder =
      catalog != nullptr && catalog->Config() != nullptr ? catalog->Config()->Builder() : nullptr;
  // The dereference that follows relies on this call not returning.
  if (builder == nullptr) ZQBRaiseNotBuilt("the session's SQL builder");
  return *builder;
}

// A condition as SQL on one line, without plan annotations.
std::u16string BuildConditionText(const TZQBQueryManager& M, const TZQBExprToken* Condition) {
  if (Condition == nullptr) return std::u16string();
  TZQBExprBuilder& builder = PlanBuilder(M);
  // The builder is shared by the session, so its settings are put back on leaving. The returned
  // text is built before this object is destroyed and is not touched by the clearing.
  TBuilderSettings keep(builder);
  builder.ClearExpr();
  builder.SetIncludeLineBreaks(false);
  builder.SetIncludePlan(false);
  builder.BuildExpr(Condition);
  return builder.ExpressionLiteral();
}

// Length is the width of the heading above it, for example 10 dashes under "Result Set" or 9 under
// "Filtering". It must not be negative, as it is converted to an unsigned size.
void AddRule(TZQBQueryManager& M, char16_t RuleChar, int32_t Length) {
  M.AddPlanLine(std::u16string(size_t(Length), RuleChar), true);
}

void AddBlank(TZQBQueryManager& M) { M.AddPlanLine(std::u16string(), true); }

// "The following ... applied to the T table:", the filter's plan, blanks.
void AddFilterSection(TZQBQueryManager& M, const std::u16string& Heading,
                      TZQBLocalFilter* Filter) {
  M.AddPlanLine(Heading, true);
  AddBlank(M);
  M.AddPlanLine(FilterPlanText(Filter), true);
  AddBlank(M);
}

// "2.36" and "1".
std::u16string EngineVersionText() {
  // The version is one number with two digits for each lower part: 23600 gives 23600 / 10000 = 2
  // and 23600 / 100 % 100 = 36. The last two digits are not shown, and a minor part below ten is
  // not padded, so 20500 reads "2.5".
  return IntToString(int32_t(ZQBEngineVersion / 10000)) + u"." +
         IntToString(int32_t(ZQBEngineVersion / 100 % 100));
}

// The first condition of the first FROM table: the live result's filter.
TZQBExprToken* LiveCondition(const TZQBQueryManager& M) {
  return ArgumentOrNil(ArgumentOrNil(SourceTable(M, 0), kTableConditionsArg), 0);
}

}  // namespace

// False only for a single comparison, BETWEEN, IN or NULL test, where there are no operands to put
// in order. An AND falls to the default branch and gives True, even if both of its sides are plain
// comparisons. Condition must not be null.
bool ZQBConditionNeedsRowEstimates(const TZQBExprToken* Condition) {
  switch (Condition->TokenType) {
    case ttBINARY:
      switch (Condition->TokenOperator) {
        case toEQ:
        case toNE:
        case toGT:
        case toGE:
        case toLT:
        case toLE:
          return false;
        default:
          return true;
      }
    case ttEXTBINARY:
      switch (Condition->TokenOperator) {
        case toBETWEEN:
        case toNOTBETWEEN:
        case toIN:
        case toISNULL:
        case toISNOTNULL:
          return false;
        default:
          return true;
      }
    default:
      return true;
  }
}

std::u16string TZQBQueryManager::GetTableDisplayName(TZQBExprToken* TableToken) {
  return DisplayName(TableToken);
}

// The count is the cursor's at the moment of the call. PrepareSourceCursors calls it before any
// filter of this execution is active.
void TZQBQueryManager::WriteSourceTableLine(TZQBExprToken* TableToken) {
  AddPlanLine(DisplayName(TableToken) + u": " + IntToString(CursorRowCount(TableToken)) + u" rows",
              true);
}

// ---- Source filters ---------------------------------------------------------------------

bool TZQBQueryManager::PrepareSourceCursors(bool WantProgress) {
  // What the last execution left goes first. CreateSourceFilters keeps a filter that is still
  // attached to its condition, and DropSourceFilters also brings the conditions moved to WHERE
  // back to their tables.
  DropJoinFilters();
  DropSourceFilters();
  // Negative values mean that no index answer was found. Without this reset, an execution that
  // takes the filter path would still carry the count, end row or keys of the one before.
  FIndexRowCount = -1;
  FIndexEndRow = -1;
  FIndexKeyRead = false;
  FIndexKeyRows.Clear();
  FIndexKeyPositions.clear();

  // One encrypted source table is enough to set this for the whole result.
  FEncryptedResult = false;
  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* table = SourceTable(*this, i);
    // Evaluating a table reference opens its cursor value, or refreshes
    // and rewinds it.
    TZQBCursorValue* value = CursorValueOf(table);
    if (value != nullptr)
      value->Open();
    else
      FEvaluator->Evaluate(table);
    // The cursor is looked up again if there was no cursor value before, since the evaluation may
    // just have given the table one.
    TZQBLocalCursor* cursor = value != nullptr ? value->Cursor() : CursorOf(table);
    if (cursor != nullptr && cursor->TableManager()->Encrypted()) FEncryptedResult = true;
    if (FGenerateExecutionPlan) WriteSourceTableLine(table);
  }

  if (FGenerateExecutionPlan) {
    AddBlank(*this);
    AddPlanLine(u"Result Set", true);
    AddRule(*this, u'-', 10);
    AddBlank(*this);
    AddPlanLine(u"The result set was insensitive and read-only", true);
    AddPlanLine(FSingleRowResult ? u"The result set consisted of one row"
                                 : u"The result set consisted of zero or more rows",
                true);
    AddBlank(*this);
  }

  // Taken once, before CreateSourceFilters can move conditions from the tables to WHERE. It
  // therefore stays True below even if no table has a condition left.
  const bool conditions = HasConditions(FTokens);
  // A whole unique key of the one table: one index search gives its row,
  // without a filter (the plan, when asked for, describes the filter).
  if (conditions && !FFunctionResult && ReadSourceKey()) return true;
  if (conditions) {
    if (FGenerateExecutionPlan) {
      AddPlanLine(u"Filtering", true);
      AddRule(*this, u'-', 9);
      AddBlank(*this);
    }
    // The filters come before the plan of the post-join conditions, because making them decides
    // which conditions are moved to WHERE, and that plan lists the WHERE clause.
    CreateSourceFilters();
    WritePostJoinFilterPlan();
  }

  if (!HasMultipleTables(FTokens)) {
    // With an answer from the index the filters are left inactive, so the rows are not filtered at
    // all. The second method is tried only when the first one declines, and the filters are
    // applied when both do.
    if (conditions && (CountSourceRowsFromIndex() || AggregateSourceRowsFromIndex())) return true;
    return conditions ? ApplySourceFilters(0, 2, WantProgress) : true;
  }

  // Index filters first, so that join ordering sees the reduced row counts.
  if (conditions && !ApplySourceFilters(1, 2, WantProgress)) return false;

  if (FGenerateExecutionPlan) {
    AddPlanLine(u"Joins", true);
    AddRule(*this, u'-', 5);
    AddBlank(*this);
    WriteJoinPlan();
    AddBlank(*this);
  }

  // The sections that follow keep their order whatever the clause says: the joins are described as
  // declared, then possibly re-ordered, and only then are the remaining filters and the join
  // filters set up.
  if (HasNoJoinOptimize(FTokens)) {
    if (FGenerateExecutionPlan) {
      AddPlanLine(
          u"The NOJOINOPTIMIZE clause was used and the optimizer left the joins in their declared "
          u"order",
          true);
      AddBlank(*this);
    }
  } else {
    if (FGenerateExecutionPlan) {
      AddPlanLine(u"The optimizer attempted to re-order the joins to a more optimal order", true);
      AddBlank(*this);
    }
    // Compares the row counts that the filters of levels 1 and 2 have left. Filters of level 0 are
    // not active yet, so their effect plays no part in the order.
    const bool changed = OptimizeJoinOrder();
    if (FGenerateExecutionPlan) {
      if (changed) {
        AddPlanLine(u"The optimizer successfully re-ordered the joins into this more optimal order:",
                    true);
        AddBlank(*this);
        WriteJoinPlan();
        AddBlank(*this);
      } else {
        AddPlanLine(u"The joins were already in the most optimal order", true);
        AddBlank(*this);
      }
    }
  }

  bool ok = true;
  // Completes the earlier call for levels 1 and 2, so each table filter is activated once.
  if (conditions) ok = ApplySourceFilters(0, 0, WantProgress);
  // Has to wait for the final order: the filter is made on the cursor of the join's target table,
  // and reversing a join changes which table that is.
  if (ok) CreateJoinFilters();
  return ok;
}

void TZQBQueryManager::CreateSourceFilters() {
  // The threshold is handed on only for inner-joined tables. The other branch passes 2.0, which
  // stands for no threshold.
  const double threshold =
      HasJoinIndexThreshhold(FTokens) ? GetJoinIndexThreshhold(FTokens) : kDefaultJoinIndexThreshhold;

  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* table = SourceTable(*this, i);
    TZQBExprToken* conditions = ArgumentOrNil(table, kTableConditionsArg);
    TZQBLocalCursor* cursor = CursorOf(table);
    for (int32_t c = 0; c < ListCount(conditions); ++c) {
      TZQBExprToken* condition = conditions->Argument(c);
      if (condition == nullptr) continue;
      TZQBLocalFilter* filter = FilterOf(condition);
      // A filter that is still attached is reused and only written to the plan again. A table
      // without a cursor gets none.
      if (filter == nullptr && cursor != nullptr) {
        if (IsInnerJoined(FTokens, table)) {
          filter = cursor->CreateQueryFilter(FContext.get(), condition, false, true, true, threshold,
                                             table, true);
          // The index was refused because of the threshold: the condition
          // is tested on the joined rows instead.
          if (condition->OptimizeType == 0 && condition->LastOptimizeType == 2) {
            // Only marked here. The move itself is left to the second loop, so the list being
            // walked does not shrink under its index.
            condition->OptimizeWhere = true;
            // Remembers the table the condition came from, since DropSourceFilters needs it to put
            // the condition back before the next execution.
            condition->OptimizeWhereSource = table;
            // The cursor made this filter and has to release it. The pointer is then set to null,
            // so the condition is not left holding a dropped filter.
            cursor->DropQueryFilter(filter->Handle());
            filter = nullptr;
          }
        } else {
          // One table without a threshold: as for a live filter, the row
          // estimates only order the operands of AND and OR (and the plan
          // shows them); a single seekable condition does without.
          const bool costs = HasMultipleTables(FTokens) || FGenerateExecutionPlan ||
                             ZQBConditionNeedsRowEstimates(condition);
          filter = cursor->CreateQueryFilter(FContext.get(), condition, false, true, costs,
                                             kNoIndexThreshhold, table, true);
          // Takes away a mark left from earlier, so that the second loop leaves this condition on
          // its table.
          condition->OptimizeWhere = false;
        }
        condition->FilterObject = filter;
      }
      if (filter != nullptr && FGenerateExecutionPlan)
        AddFilterSection(*this, u"The following filter condition was applied to the " +
                               DisplayName(table) + u" table:",
                           filter);
    }
  }

  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* table = SourceTable(*this, i);
    TZQBExprToken* conditions = ArgumentOrNil(table, kTableConditionsArg);
    // Runs from the end because deleting an argument shifts those behind it. Conditions moved from
    // one table therefore arrive in WHERE in reverse: if conditions 0 and 1 both move, 1 is added
    // first.
    for (int32_t c = ListCount(conditions) - 1; c >= 0; --c) {
      TZQBExprToken* condition = conditions->Argument(c);
      if (condition == nullptr || !condition->OptimizeWhere) continue;
      TZQBExprToken* where = ArgumentOrNil(FTokens, kWhereArg);
      // A query written without WHERE gets a clause to hold the moved conditions. It stays,
      // possibly empty, after they are taken back, which is why OneTableCondition tests its count
      // and not its presence.
      if (where == nullptr) {
        where = new TZQBExprToken();
        where->TokenType = ttCLAUSE;
        where->AssignPos(FTokens);
        FTokens->SetArgument(kWhereArg, where);
      }
      // The slot is emptied before it is deleted, because the token lives on: the same one is
      // added to WHERE right after.
      conditions->SetArgument(c, nullptr);
      conditions->DeleteArgument(c);
      where->AddArgument(condition);
    }
  }
}

bool TZQBQueryManager::CountSourceRowsFromIndex() {
  // Works only for a result made of one aggregate, which is read as the first argument of the
  // first select item. False at any step leaves the query to AggregateSourceRowsFromIndex and then
  // to the filter.
  if (!FFunctionResult) return false;
  const TZQBExprToken* select = ArgumentOrNil(FTokens, ZQBQuerySelectArg);
  TZQBExprToken* aggregate = ArgumentOrNil(ArgumentOrNil(select, 0), 0);
  TOneTableCondition one;
  if (aggregate == nullptr || !OneTableCondition(*this, one)) return false;
  TZQBExprToken* condition = one.Condition;
  TZQBLocalFilter* filter = one.Filter;
  TZQBLocalCursor* cursor = one.Cursor;
  std::u16string planLine;
  if (aggregate->TokenOperator == toCOUNT) {
    // A negative answer means the filter could not be counted on its index. It also leaves the
    // field in the state that PrepareSourceCursors gives it.
    FIndexRowCount = cursor->CountQueryFilterRows(filter->Handle());
    if (FIndexRowCount < 0) return false;
    planLine = u"The rows were counted on the index " + condition->OptimizeName +
               u" without reading them";
  } else {
    // MIN or MAX of the column that leads the condition's index: the end of
    // the seek's walk (ReturnsFunctionResult found an index on the column).
    const bool min = aggregate->TokenOperator == toMIN;
    TZQBExprToken* column = ArgumentOrNil(aggregate, 0);
    if ((!min && aggregate->TokenOperator != toMAX) || column == nullptr) return false;
    TZQBIndexes* indexes = cursor->Indexes();
    const int32_t number = indexes->GetIndexNumberForToken(column);
    // The end of the walk is the column's MIN or MAX only when the condition seeks in the index
    // that was found for the column. With the condition on index 1 and the column's index being 2,
    // the row at the end says nothing about the column.
    if (number < 0 || number != condition->OptimizeNumber) return false;
    TZQBIndex* index = indexes->GetIndex(number);
    // Only the leading column's direction matters, because that is the column whose end is looked
    // for.
    const bool descending =
        index->IndexColumns()->Count() > 0 && index->IndexColumns()->GetIndexColumn(0)->Descending();
    // The last argument is True when the wanted value lies at the front of the index. MIN on an
    // ascending column gives True and MAX False; on a descending column MIN gives False and MAX
    // True.
    FIndexEndRow = cursor->FindQueryFilterEndRow(filter->Handle(), number, min != descending);
    if (FIndexEndRow < 0) return false;
    planLine = std::u16string(min ? u"The MIN" : u"The MAX") + u" was found on the index " +
               condition->OptimizeName + u" without reading the other rows";
  }
  if (FGenerateExecutionPlan) {
    AddPlanLine(planLine, true);
    AddBlank(*this);
  }
  return true;
}

namespace {

// The key columns of an index that a query reads instead of its rows.
struct TKeyCoverage {
  // Compared by identity with a column token's SourceToken, so a second reference to the same
  // stored table would not match.
  TZQBExprToken* Table = nullptr;
  TZQBLocalCursor* Cursor = nullptr;
  TZQBIndexColumns* Keys = nullptr;
  // The number of values in the table's row, the upper bound for a column token's position.
  int32_t RowColumns = 0;
  // The key column and the row position of each column read.
  std::vector<int32_t> KeyColumns;
  // Runs parallel to KeyColumns. If the index is on (Region, ID) and only ID is read, at row
  // position 0, KeyColumns holds 1 and Positions holds 0.
  std::vector<int32_t> Positions;
};

// Every column Token reads is an integer column of the table that the
// index holds (added to Coverage); no sub-query, no other row read.
bool CoveredByKeys(TZQBExprToken* Token, TKeyCoverage& Coverage) {
  // A missing operand reads nothing, which ends the recursion at leaves and one-sided operators.
  if (Token == nullptr) return true;
  switch (Token->TokenType) {
    case ttQUERY:
    case ttROWCOLUMNREF:
    case ttLINKEDCOLUMNREF:
      return false;
    case ttCOLUMNREF: {
      // COUNT(*) reads no column.
      if (Token->Name == u"*") return true;
      // Refuses columns that belong to another table as well as positions outside the row.
      if (Token->SourceToken != Coverage.Table || Token->Position < 0 ||
          Token->Position >= Coverage.RowColumns)
        return false;
      TZQBColumn* source = Coverage.Cursor->Columns()->GetColumn(Token->Position);
      if (source == nullptr || source->Position() != Token->Position) return false;
      // Columns of other types are refused even if the index holds them, so those queries read
      // their rows.
      switch (source->DataType()) {
        case ZQB_DT_SMALLINT:
        case ZQB_DT_INTEGER:
        case ZQB_DT_BIGINT:
          break;
        default:
          return false;
      }
      // A column used twice, as in SUM(A) + MAX(A), is recorded once and its key value is shared.
      for (int32_t position : Coverage.Positions)
        if (position == Token->Position) return true;
      for (int32_t k = 0; k < Coverage.Keys->Count(); ++k) {
        TZQBColumn* keySource = Coverage.Keys->GetIndexColumn(k)->GetSourceColumn();
        // Position and name must both agree before a key column is taken for the source column.
        if (keySource != nullptr && keySource->Position() == Token->Position &&
            EqualsIgnoreCase(keySource->Name(), source->Name())) {
          // At most 64 different columns are collected. One more makes the whole expression
          // uncovered.
          if (Coverage.KeyColumns.size() >= 64) return false;
          Coverage.KeyColumns.push_back(k);
          Coverage.Positions.push_back(Token->Position);
          return true;
        }
      }
      // The index does not hold this column, so the rows themselves are needed.
      return false;
    }
    default:
      break;
  }
  // The whole tree has to be covered: both operands here, then the arguments. After False,
  // Coverage may keep the columns found so far, so the caller must give it up.
  if (!CoveredByKeys(Token->LeftToken(), Coverage) ||
      !CoveredByKeys(Token->RightToken(), Coverage))
    return false;
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (!CoveredByKeys(Token->Argument(i), Coverage)) return false;
  return true;
}

}  // namespace

// Tries to compute the aggregates of a one-row result from the key values of the condition's
// index. It needs one table with one filtered condition, and every column read by the select items
// and HAVING must be a key column. On False the caller applies the filter and the rows are read.
bool TZQBQueryManager::AggregateSourceRowsFromIndex() {
  if (!FSingleRowResult) return false;
  TZQBExprToken* select = ArgumentOrNil(FTokens, ZQBQuerySelectArg);
  const int32_t items = ListCount(select);
  if (items < 1) return false;
  TZQBExprToken* first = ArgumentOrNil(ArgumentOrNil(select, 0), 0);
  if (FFunctionResult) {
    // With a function result: MIN or MAX of a condition of several walks,
    // whose end CountSourceRowsFromIndex did not find.
    if (items != 1 || first == nullptr || first->TokenType != ttFUNCREF ||
        (first->TokenOperator != toMIN && first->TokenOperator != toMAX))
      return false;
  }
  TOneTableCondition one;
  if (!OneTableCondition(*this, one)) return false;
  TZQBExprToken* table = one.Table;
  TZQBExprToken* condition = one.Condition;
  TZQBLocalFilter* filter = one.Filter;
  TZQBCursorValue* driver = CursorValueOf(table);
  TZQBLocalCursor* cursor = one.Cursor;
  TZQBValues* row = driver != nullptr ? driver->GetActiveRowValues() : nullptr;
  const int32_t number = condition->OptimizeNumber;
  // A negative number means the condition was given no index, so there are no keys to read. A text
  // index is refused just below.
  TZQBIndex* index = number >= 0 ? cursor->Indexes()->GetIndex(number) : nullptr;
  if (row == nullptr || index == nullptr || index->IndexType() == ZQBIndexText) return false;
  TKeyCoverage coverage;
  coverage.Table = table;
  coverage.Cursor = cursor;
  coverage.Keys = index->IndexColumns();
  // Only the size of the row is taken from it here; the values in the row are not read.
  coverage.RowColumns = row->Count();
  bool aggregates = false;
  for (int32_t i = 0; i < items; ++i) {
    TZQBExprToken* expr = ArgumentOrNil(ArgumentOrNil(select, i), 0);
    if (expr == nullptr) continue;
    // One uncovered item is enough to refuse the whole query. The items add to the same Coverage,
    // so a column shared by two of them is collected once.
    if (expr->ContainsQuery() || !CoveredByKeys(expr, coverage)) return false;
    aggregates = aggregates || expr->ContainsAggregate();
  }
  TZQBExprToken* having = ArgumentOrNil(FTokens, ZQBQueryHavingArg);
  // HAVING adds its own columns to the same Coverage, so a column that only HAVING reads is
  // collected along with the others.
  if (having != nullptr && (having->ContainsQuery() || !CoveredByKeys(having, coverage)))
    return false;
  // Nothing to read from the keys: the rows decide as they always did.
  if (!aggregates) return false;
  // Has to be set before the call, since it names the key columns to collect. It is emptied again
  // on failure, where FIndexKeyRead also stays False.
  FIndexKeyRows.Columns = coverage.KeyColumns;
  if (!cursor->CollectQueryFilterKeyValues(filter->Handle(), number, FIndexKeyRows)) {
    FIndexKeyRows.Columns.clear();
    return false;
  }
  FIndexKeyPositions = coverage.Positions;
  // Set only after the values and their row positions are both in place.
  FIndexKeyRead = true;
  if (FGenerateExecutionPlan) {
    // Stays null unless the only select item is itself one of the four functions. SUM(A) + 1 or
    // two items get the general sentence about aggregates.
    const char16_t* name = nullptr;
    if (items == 1 && first != nullptr && first->TokenType == ttFUNCREF)
      name = first->TokenOperator == toSUM     ? u"SUM"
             : first->TokenOperator == toCOUNT ? u"COUNT"
             : first->TokenOperator == toMIN   ? u"MIN"
             : first->TokenOperator == toMAX   ? u"MAX"
                                               : nullptr;
    AddPlanLine(name != nullptr ? std::u16string(u"The ") + name + u" was computed on the index " +
                                      condition->OptimizeName + u" without reading the rows"
                                : u"The aggregates were computed on the index " +
                                      condition->OptimizeName + u" without reading the rows",
                true);
    AddBlank(*this);
  }
  return true;
}

// Undoes CreateSourceFilters in two steps: the filters go first, then the conditions marked as
// moved return from WHERE to their tables.
void TZQBQueryManager::DropSourceFilters() {
  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* table = SourceTable(*this, i);
    TZQBExprToken* conditions = ArgumentOrNil(table, kTableConditionsArg);
    TZQBLocalCursor* cursor = CursorOf(table);
    for (int32_t c = 0; c < ListCount(conditions); ++c) {
      TZQBExprToken* condition = conditions->Argument(c);
      TZQBLocalFilter* filter = FilterOf(condition);
      if (filter == nullptr) continue;
      // The link is cut before the cursor drops the filter, and also when the table has no cursor
      // left, so the token keeps no pointer to a dropped filter.
      condition->FilterObject = nullptr;
      if (cursor != nullptr) cursor->DropQueryFilter(filter->Handle());
    }
  }

  TZQBExprToken* where = ArgumentOrNil(FTokens, kWhereArg);
  for (int32_t c = ListCount(where) - 1; c >= 0; --c) {
    TZQBExprToken* condition = where->Argument(c);
    // Conditions without the mark belong to the WHERE clause itself and stay there as post-join
    // tests.
    if (condition == nullptr || !condition->OptimizeWhere) continue;
    TZQBExprToken* source = condition->OptimizeWhereSource;
    TZQBExprToken* conditions = ArgumentOrNil(source, kTableConditionsArg);
    if (conditions == nullptr) continue;  // nowhere to go back to: it stays a post-join test
    where->SetArgument(c, nullptr);
    where->DeleteArgument(c);
    // Added at the end of the list, so the order can differ from the first one: if condition 0 was
    // moved and condition 1 was not, they now stand as 1, 0.
    conditions->AddArgument(condition);
  }
}

// Activates the filters whose level lies between MinType and MaxType, both included. A refused
// activation stops at once with False, and the filters activated before it stay active.
bool TZQBQueryManager::ApplySourceFilters(int32_t MinType, int32_t MaxType, bool WantProgress) {
  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* table = SourceTable(*this, i);
    TZQBExprToken* conditions = ArgumentOrNil(table, kTableConditionsArg);
    TZQBLocalCursor* cursor = CursorOf(table);
    for (int32_t c = 0; c < ListCount(conditions); ++c) {
      TZQBLocalFilter* filter = FilterOf(conditions->Argument(c));
      // A condition without a filter is passed over without an error.
      if (filter == nullptr || cursor == nullptr) continue;
      const int32_t level = filter->OptimizeType();
      if (level < MinType || level > MaxType) continue;
      if (!cursor->ActivateQueryFilter(filter->Handle(), WantProgress)) return false;
    }
  }
  return true;
}

// Describes every condition in WHERE, both those written there and those that CreateSourceFilters
// moved, so it has to run after that method.
void TZQBQueryManager::WritePostJoinFilterPlan() {
  if (!FGenerateExecutionPlan) return;
  TZQBExprToken* where = ArgumentOrNil(FTokens, kWhereArg);
  if (where == nullptr) return;
  for (int32_t c = 0; c < where->NumArguments(); ++c) {
    TZQBExprToken* condition = where->Argument(c);
    if (condition == nullptr) continue;
    AddPlanLine(
        u"The following filter condition was applied to the result set rows as they were "
        u"generated:",
        true);
    AddBlank(*this);
    AddPlanLine(BuildConditionText(*this, condition), true);
    AddBlank(*this);
  }
}

// ---- Join order -------------------------------------------------------------------------

bool TZQBQueryManager::OptimizeJoinOrder() {
  if (FromList(*this) == nullptr) return false;
  const bool costs = HasJoinOptimizeCosts(FTokens);
  bool changed = false;
  // Every kept change puts a strictly smaller table first, so the passes
  // end; the bound only guards against a join graph that would not.
  const int32_t maxPasses = NumSourceTables(*this) * NumSourceTables(*this) + 1;
  bool passChanged = true;
  for (int32_t pass = 0; passChanged && pass < maxPasses; ++pass) {
    passChanged = false;
    // Read anew in each pass, because a kept change has put another table in front.
    TZQBExprToken* driver = SourceTable(*this, 0);
    TZQBExprToken* best = driver;
    int32_t bestCount = CursorRowCount(driver);
    for (int32_t i = 1; i < NumSourceTables(*this) && !passChanged; ++i) {
      TZQBExprToken* candidate = SourceTable(*this, i);
      // A candidate must be reached by an inner join, and the table that joins it must not itself
      // be left outer joined.
      TZQBExprToken* joining = FindJoiningTable(FTokens, toINNERJOIN, candidate);
      const bool qualifies =
          joining != nullptr && !IsJoinedBy(FTokens, toLEFTOUTERJOIN, joining);
      if (qualifies) {
        const int32_t count = CursorRowCount(candidate);
        // Strictly smaller: two tables with equal counts would otherwise keep changing places
        // until the pass limit.
        if (count < bestCount) {
          best = candidate;
          bestCount = count;
        }
      }
      // Here best is either the driver or the candidate just looked at, as a refused trial sets it
      // back to the driver and a kept one ends the loop.
      if (best == SourceTable(*this, 0)) continue;

      ComputeTableFigures(driver, costs);
      // Copied before the reversal. Afterwards the driver is a joined table of the candidate, and
      // computing the candidate's figures overwrites the ones stored in the driver.
      const int32_t driverType = driver->OptimizeType;
      const int32_t driverCount = driver->OptimizeCount;
      // The join is really reversed for the trial, since the figures are read from the token tree.
      // The branches below either keep the new tree or reverse it back.
      ReverseJoin(FTokens, toINNERJOIN, best, false);
      RenumberTables(FTokens, false);
      ComputeTableFigures(best, costs);
      // The new order is kept if its estimated rows are no more, its index use is no worse and the
      // order is valid. Without JOINOPTIMIZECOSTS both counts are 0, so only the last two decide.
      if (best->OptimizeCount <= driverCount && best->OptimizeType >= driverType &&
          JoinOrderValid(FTokens)) {
        RenumberTables(FTokens, true);
        changed = true;
        // Ends the inner loop and starts another pass, which compares all tables with the new
        // driver.
        passChanged = true;
      } else {
        // Puts the former driver back in front and restores the count to beat, so the next
        // candidate is judged against the old order.
        ReverseJoin(FTokens, toINNERJOIN, driver, true);
        RenumberTables(FTokens, false);
        best = driver;
        bestCount = CursorRowCount(driver);
      }
    }
  }
  return changed;
}

namespace {

// Works from the bottom up: it first finds the figures of each joined table, including that
// table's own joins, and then combines them into those of Table. Table's own starting figures must
// be set before the call, as ComputeTableFigures does.
void ComputeJoinFiguresAt(TZQBQueryManager& M, TZQBExprToken* Table, bool Costs, int32_t Depth) {
  TZQBExprToken* joins = ArgumentOrNil(Table, kTableJoinsArg);
  // A dependent's own joins are visited once per level; a chain is never
  // longer than the FROM clause.
  if (Depth > NumSourceTables(M)) return;
  for (int32_t j = 0; j < ListCount(joins); ++j) {
    TZQBExprToken* join = joins->Argument(j);
    if (join == nullptr || join->TokenOperator == toCROSSJOIN) continue;
    TZQBExprToken* joined = join->TargetToken;
    TZQBLocalCursor* cursor = CursorOf(joined);
    if (cursor == nullptr) continue;
    // A trial filter, made only to learn how well the join condition can use an index. It is never
    // activated, and it is dropped on both ways out, after an exception too.
    TZQBLocalFilter* trial = cursor->CreateQueryFilter(M.Context(), ArgumentOrNil(join, 0), false,
                                                       true, Costs, kNoIndexThreshhold, joined,
                                                       false);
    try {
      // Set before the recursion, which combines this level with those of the joined table's own
      // joins.
      joined->OptimizeType = trial->OptimizeType();
      if (Costs) joined->OptimizeCount = ArgumentOrNil(join, 0)->OptimizeCount;
      // A table without joins is not entered: the sum over its empty join list would be 0 and
      // would turn its count into 0.
      if (ListCount(ArgumentOrNil(joined, kTableJoinsArg)) > 0)
        ComputeJoinFiguresAt(M, joined, Costs, Depth + 1);
    } catch (...) {
      cursor->DropQueryFilter(trial->Handle());
      throw;
    }
    cursor->DropQueryFilter(trial->Handle());
  }

  // Starts from full index use. Levels 2 and 2 stay 2, while a single 0 makes the whole 1, and
  // after that no further join changes it.
  int32_t level = 2;
  int64_t sum = 0;
  for (int32_t j = 0; j < ListCount(joins); ++j) {
    TZQBExprToken* join = joins->Argument(j);
    if (join == nullptr || join->TargetToken == nullptr) continue;
    level = CombineAndOptimizeType(level, join->TargetToken->OptimizeType);
    if (Costs) sum += join->TargetToken->OptimizeCount;
  }
  Table->OptimizeType = CombineAndOptimizeType(Table->OptimizeType, level);
  if (Costs) {
    // Rows of the table times the sum of its joins' estimates: 1,000 rows with joins of 5 and 20
    // give 25,000. The product is made in 64 bits and capped, so 100,000 * 50,000 becomes
    // 2,147,483,647 and does not wrap to a negative count that would look cheap.
    const int64_t product = int64_t(Table->OptimizeCount) * sum;
    Table->OptimizeCount = product > INT32_MAX ? INT32_MAX : int32_t(product);
  }
}

}  // namespace

void TZQBQueryManager::ComputeTableFigures(TZQBExprToken* Table, bool Costs) {
  // Level 2 is the neutral start: combined with joins that are all at level 2 it remains 2. The
  // values have to be set first, because ComputeJoinFigures combines the joins into them.
  Table->OptimizeType = 2;
  Table->OptimizeCount = Costs ? CursorRowCount(Table) : 0;
  Table->OptimizeCost = 0;
  ComputeJoinFigures(Table, Costs);
}

void TZQBQueryManager::ComputeJoinFigures(TZQBExprToken* TableToken, bool Costs) {
  ComputeJoinFiguresAt(*this, TableToken, Costs, 0);
}

// ---- Join filters -----------------------------------------------------------------------

void TZQBQueryManager::CreateJoinFilters() {
  const bool costs = HasJoinOptimizeCosts(FTokens);
  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* joins = ArgumentOrNil(SourceTable(*this, i), kTableJoinsArg);
    for (int32_t j = 0; j < ListCount(joins); ++j) {
      TZQBExprToken* join = joins->Argument(j);
      // A cross join has no condition to filter by and gets no filter.
      if (join == nullptr || join->TokenOperator == toCROSSJOIN) continue;
      TZQBExprToken* joined = join->TargetToken;
      TZQBLocalCursor* cursor = CursorOf(joined);
      if (cursor == nullptr) continue;
      // The filter is only made here and not activated, unlike the table filters.
      TZQBLocalFilter* filter = cursor->CreateQueryFilter(
          FContext.get(), ArgumentOrNil(join, 0), false, true, costs, kNoIndexThreshhold, joined,
          false);
      // Kept on the join token, where DropJoinFilters finds it before the next execution.
      join->FilterObject = filter;
      if (FGenerateExecutionPlan) {
        AddFilterSection(*this, u"The following join condition was applied to the " +
                               DisplayName(joined) + u" table:",
                           filter);
        // An equality on an indexed key: the joined rows come from a search
        // of that index for each combination, without a filter of the rows.
        if (cursor->QueryFilterSeeks(filter->Handle())) {
          AddPlanLine(u"The " + DisplayName(joined) +
                          u" table's rows were found by a key search of the index " +
                          ArgumentOrNil(join, 0)->OptimizeName,
                      true);
          AddBlank(*this);
        }
      }
    }
  }
}

// Must run before any join is reversed, because it finds the filter's cursor through the join's
// target. PrepareSourceCursors therefore calls it first.
void TZQBQueryManager::DropJoinFilters() {
  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* joins = ArgumentOrNil(SourceTable(*this, i), kTableJoinsArg);
    for (int32_t j = 0; j < ListCount(joins); ++j) {
      TZQBExprToken* join = joins->Argument(j);
      TZQBLocalFilter* filter = FilterOf(join);
      if (filter == nullptr) continue;
      // Cut even if the joined table has no cursor any more; in that case there is nothing to drop
      // the filter from.
      join->FilterObject = nullptr;
      if (TZQBLocalCursor* cursor = CursorOf(join->TargetToken))
        cursor->DropQueryFilter(filter->Handle());
    }
  }
}

// Walks the tables in their present order, so calling it before and after OptimizeJoinOrder shows
// the declared order and the chosen one.
void TZQBQueryManager::WriteJoinPlan() {
  if (NumSourceTables(*this) == 0) return;
  AddPlanLine(u"The driver table was the " + DisplayName(SourceTable(*this, 0)) + u" table", true);
  for (int32_t i = 0; i < NumSourceTables(*this); ++i) {
    TZQBExprToken* table = SourceTable(*this, i);
    TZQBExprToken* joins = ArgumentOrNil(table, kTableJoinsArg);
    for (int32_t j = 0; j < ListCount(joins); ++j) {
      TZQBExprToken* join = joins->Argument(j);
      // Cross joins have no condition to print and are left out of the plan.
      if (join == nullptr || join->TokenOperator == toCROSSJOIN || join->TargetToken == nullptr)
        continue;
      AddBlank(*this);
      AddPlanLine(u"The " + DisplayName(table) + u" table was joined to the " +
                      DisplayName(join->TargetToken) + u" table with the " +
                      JoinKindText(join->TokenOperator) +
                      // A join the validater made from equalities of WHERE.
                      (join->OptimizeWhere ? u" expression that the WHERE clause gave:"
                                           : u" expression:"),
                  true);
      AddBlank(*this);
      AddPlanLine(BuildConditionText(*this, ArgumentOrNil(join, 0)), true);
    }
  }
}

// ---- Live results -----------------------------------------------------------------------

bool TZQBQueryManager::SetupLiveResult(TZQBLocalCursor* Cursor) {
  if (FGenerateExecutionPlan) {
    // The table's rows before the filter: its reference's cursor, or the
    // result cursor itself while that reference is not open.
    if (TZQBExprToken* first = SourceTable(*this, 0)) {
      if (CursorOf(first) != nullptr)
        WriteSourceTableLine(first);
      else
        AddPlanLine(DisplayName(first) + u": " + IntToString(Cursor->GetRowCount()) + u" rows",
                    true);
    }
    AddBlank(*this);
    AddPlanLine(u"Result Set", true);
    AddRule(*this, u'-', 10);
    AddBlank(*this);
    AddPlanLine(u"The result set was sensitive", true);
    AddPlanLine(u"The result set consisted of zero or more rows", true);
    const std::u16string indexName = Cursor->GetActiveIndexName();
    // For these four index names, compared without regard to case, the plan speaks of the natural
    // order and does not print the name.
    if (EqualsIgnoreCase(indexName, u"__PrimaryKey") || EqualsIgnoreCase(indexName, u"__Distinct") ||
        EqualsIgnoreCase(indexName, u"__GroupBy") || EqualsIgnoreCase(indexName, u"__OrderBy"))
      AddPlanLine(u"The result set was ordered using the table's natural order", true);
    else
      AddPlanLine(u"The result set was ordered using the index " + indexName, true);
    AddBlank(*this);
  }
  // Makes sure the filter is made again on the cursor given now, since SetupLiveFilter keeps any
  // filter it finds on the condition.
  ClearLiveFilter();
  // Without conditions the cursor shows all its rows, and there is nothing to filter.
  if (!HasConditions(FTokens)) return true;
  // The plan describes a filter: with a plan the condition is filtered.
  if (!FGenerateExecutionPlan && ReadLiveKey(Cursor)) return true;
  if (FGenerateExecutionPlan) {
    AddPlanLine(u"Filtering", true);
    AddRule(*this, u'-', 9);
    AddBlank(*this);
  }
  SetupLiveFilter(Cursor);
  return ApplyLiveFilter(Cursor, true);
}

void TZQBQueryManager::ClearLiveFilter() {
  // Only cuts the link; the filter itself is not dropped here.
  if (TZQBExprToken* condition = LiveCondition(*this)) condition->FilterObject = nullptr;
}

void TZQBQueryManager::SetupLiveFilter(TZQBLocalCursor* Cursor) {
  TZQBExprToken* condition = LiveCondition(*this);
  if (condition == nullptr) return;
  // Set whether the filter is new or already attached to the condition.
  FLiveFilterMade = true;
  TZQBLocalFilter* filter = FilterOf(condition);
  if (filter == nullptr) {
    const bool costs = FGenerateExecutionPlan || ZQBConditionNeedsRowEstimates(condition);
    // A statement's cursor is handed to its caller and may outlive the
    // statement's next execution: it filters with the values of this one,
    // and with the rows its sub-queries gave for them.
    const TZQBLocalCursor::TZQBQueryResultCopier copyResult = ZQBSubQueryResultCopier(*FEvaluator);
    // The flag before the copier is True for a statement of its own and False for a sub-query. The
    // copier is a local variable passed by address, so the pointer is valid only during this call.
    filter = Cursor->CreateQueryFilter(FContext.get(), condition, false, true, costs,
                                       kNoIndexThreshhold, SourceTable(*this, 0), true,
                                       !ZQBIsSubQuery(FTokens), &copyResult);
    condition->FilterObject = filter;
  }
  if (FGenerateExecutionPlan)
    AddFilterSection(*this, u"The following filter condition was applied to the " +
                           DisplayName(SourceTable(*this, 0)) + u" table:",
                       filter);
}

bool TZQBQueryManager::ApplyLiveFilter(TZQBLocalCursor* Cursor, bool WantProgress) {
  TZQBExprToken* condition = LiveCondition(*this);
  // Without a condition there is nothing to apply, which counts as success.
  if (condition == nullptr) return true;
  // The key of an earlier execution goes; the values of this one decide.
  if (Cursor->KeyRead()) {
    Cursor->DropKeyRead();
    // The condition may hold other values now, so the key is worked out again. If they no longer
    // give a key, for example because one is NULL, the filter below takes over.
    if (!FGenerateExecutionPlan && ReadLiveKey(Cursor)) return true;
  }
  TZQBLocalFilter* filter = FilterOf(condition);
  // Missing when earlier executions read by key and never needed a filter, so it is made at this
  // point.
  if (filter == nullptr) {
    SetupLiveFilter(Cursor);
    filter = FilterOf(condition);
  }
  FLiveFilterMade = true;
  return Cursor->ActivateQueryFilter(filter->Handle(), WantProgress);
}

namespace {

bool IntegerType(int32_t DataType) {
  return DataType == ZQB_DT_SMALLINT || DataType == ZQB_DT_INTEGER || DataType == ZQB_DT_BIGINT;
}

// Whether Value (an integer) is one that a column of ColumnType can hold:
// another one equals no key of the column.
bool FitsColumn(int64_t Value, int32_t ColumnType) {
  // A value of 40000 is outside a SMALLINT column's range of -32768 to 32767 and gives False,
  // which sends the condition to the filter. Each integer that reaches this function fits a BIGINT
  // column.
  if (ColumnType == ZQB_DT_SMALLINT) return Value >= INT16_MIN && Value <= INT16_MAX;
  if (ColumnType == ZQB_DT_INTEGER) return Value >= INT32_MIN && Value <= INT32_MAX;
  return true;
}

}  // namespace

// Only integer key columns compared with non-NULL integer values are read
// by key: their equality is the index's, whatever collation or conversion
// another type would bring. Anything else keeps the filter, so every other
// condition, a prefix of the key or a value of another type, gives its rows
// as before.
namespace {

// The values of the key's value sides evaluated; True when every one is a
// non-NULL integer its column's type can hold.
bool EvaluateKeySides(TZQBLocalExprEvaluator& Evaluator, int32_t Count,
                      const std::array<TZQBExprToken*, TZQBUniqueKeyShape::kMaxColumns>& Sides,
                      const std::array<int32_t, TZQBUniqueKeyShape::kMaxColumns>& ColumnTypes,
                      std::vector<TZQBValue*>& Values) {
  for (int32_t i = 0; i < Count; ++i) {
    TZQBExprToken* side = Sides[size_t(i)];
    // A key column without an equality ends the loop, so Values stays shorter than Count and the
    // result is False.
    if (side == nullptr) break;
    Evaluator.Evaluate(side);
    TZQBValue* value = side->Value.get();
    if (value == nullptr || value->Null() || !IntegerType(value->DataType()) ||
        !FitsColumn(value->AsLargeInt(), ColumnTypes[size_t(i)]))
      break;
    // Borrowed from the token, which owns the value; the pointer is good only until that side is
    // evaluated again or released.
    Values.push_back(value);
  }
  // Compares sizes, so Values must be empty on entry, and ZQBUniqueKeyValues clears it first. On
  // failure it is emptied again and no caller sees half a key.
  if (Values.size() == size_t(Count)) return true;
  Values.clear();
  return false;
}

}  // namespace

// Finds out whether Condition fixes every column of one unique index, and gives the key values in
// index order. For an index on (A, B), "B = 7 AND 3 = A" puts 3 in side 0 and 7 in side 1, so
// Values is 3, 7. "A = 3" alone leaves side 1 empty and gives False.
bool ZQBUniqueKeyValues(TZQBLocalExprEvaluator& Evaluator, TZQBExprToken* Condition,
                        TZQBLocalCursor& Cursor, int32_t IndexNumber,
                        std::vector<TZQBValue*>& Values, TZQBUniqueKeyShape* Shape) {
  Values.clear();
  if (Condition == nullptr || IndexNumber < 0 || IndexNumber >= Cursor.Indexes()->Count())
    return false;
  // A layout's serial names its columns and indexes (LayoutSerial): the
  // condition's equalities give the same key columns over it.
  if (Shape != nullptr && Shape->Condition == Condition && Shape->IndexNumber == IndexNumber &&
      Shape->LayoutSerial != 0 && Shape->LayoutSerial == Cursor.LayoutSerial())
    return EvaluateKeySides(Evaluator, Shape->Count, Shape->Sides, Shape->ColumnTypes, Values);
  TZQBIndex* index = Cursor.Indexes()->GetIndex(IndexNumber);
  // Only a unique or primary key promises at most one row for a full set of values; another index
  // could have more rows to give.
  if (index == nullptr || index->IndexType() == ZQBIndexText ||
      !(index->UniqueKeys() || index->IndexType() == ZQBIndexPrimaryKey))
    return false;
  TZQBIndexColumns* indexColumns = index->IndexColumns();
  const int32_t count = indexColumns != nullptr ? indexColumns->Count() : 0;
  // Keys of more columns are filtered: the look-up keeps its lists on the
  // stack.
  constexpr int32_t kMaxKeyColumns = TZQBUniqueKeyShape::kMaxColumns;
  if (count < 1 || count > kMaxKeyColumns) return false;
  std::array<TZQBExprToken*, kMaxKeyColumns> sides{};
  std::array<int32_t, kMaxKeyColumns> columnTypes{};
  // Two places more than the longest key: an AND is taken apart only while at most count tokens
  // wait, and it then adds two.
  std::array<TZQBExprToken*, kMaxKeyColumns + 2> pending{};
  size_t pendingCount = 0;
  pending[pendingCount++] = Condition;
  // Takes the AND tree apart with a list in place of recursion. Anything that is not an AND or an
  // equality, such as an OR or a BETWEEN, ends the search with False.
  while (pendingCount > 0) {
    TZQBExprToken* token = pending[--pendingCount];
    if (token == nullptr || token->TokenType != ttBINARY) return false;
    if (token->TokenOperator == toAND) {
      // A key of many columns is a few equalities: a deeper tree is not one.
      if (pendingCount > size_t(count)) return false;
      pending[pendingCount++] = token->LeftToken();
      pending[pendingCount++] = token->RightToken();
      continue;
    }
    if (token->TokenOperator != toEQ) return false;
    TZQBExprToken* column = token->LeftToken();
    TZQBExprToken* value = token->RightToken();
    if (column == nullptr || value == nullptr) return false;
    // Accepts the column on either side, so "3 = A" is read like "A = 3".
    if (column->TokenType != ttCOLUMNREF) std::swap(column, value);
    // The value must not depend on a row: "A = B", a sub-query or a user-defined function leaves
    // the condition to the filter.
    if (column->TokenType != ttCOLUMNREF || value->TokenType == ttCOLUMNREF ||
        value->ContainsColumnRef() || value->ContainsQuery() || value->ContainsUDFReference())
      return false;
    TZQBColumn* found = Cursor.Columns()->FindColumn(column->Name, false);
    if (found == nullptr || !IntegerType(found->DataType())) return false;
    int32_t position = -1;
    for (int32_t i = 0; i < count; ++i)
      if (indexColumns->GetIndexColumn(i)->SourceColumnID() == found->ID()) position = i;
    // A column outside the key must refuse the search, because in "A = 3 AND C = 1" the key on A
    // alone would ignore the test of C. A column named twice, as in "A = 1 AND A = 2", is refused
    // too.
    if (position < 0 || sides[size_t(position)] != nullptr) return false;
    sides[size_t(position)] = value;
    columnTypes[size_t(position)] = found->DataType();
  }
  const bool complete =
      std::all_of(sides.begin(), sides.begin() + count, [](auto* Side) { return Side != nullptr; });
  // Only a complete set is remembered. The shape points into the condition's tokens and is used
  // again only for the same condition token, index and layout serial; a serial of 0 never matches.
  if (Shape != nullptr && complete) {
    Shape->Condition = Condition;
    Shape->LayoutSerial = Cursor.LayoutSerial();
    Shape->IndexNumber = IndexNumber;
    Shape->Count = count;
    Shape->Sides = sides;
    Shape->ColumnTypes = columnTypes;
  }
  return EvaluateKeySides(Evaluator, count, sides, columnTypes, Values);
}

// Only the cursor's active index is tried, unlike ReadSourceKey, which looks through all of them.
// Constrained cursors, ranged results and sub-queries keep the filter.
bool TZQBQueryManager::ReadLiveKey(TZQBLocalCursor* Cursor) {
  if (Cursor == nullptr || FWantConstrained || FRangedResult || Cursor->Constrained() ||
      ZQBIsSubQuery(FTokens))
    return false;
  TZQBExprToken* conditions = ArgumentOrNil(SourceTable(*this, 0), kTableConditionsArg);
  if (ListCount(conditions) != 1) return false;
  // The cursor gets the values only if the whole key was found, and it can still decline them,
  // which also gives False.
  return ZQBUniqueKeyValues(*FEvaluator, conditions->Argument(0), *Cursor,
                            Cursor->GetActiveIndex(), FLiveKeyValues, &FLiveKeyShape) &&
         Cursor->SetKeyRead(FLiveKeyValues);
}

bool TZQBQueryManager::ReadSourceKey() {
  // The search replaces the filter entirely, so a plan that should describe a filter, a join or a
  // condition in WHERE rules it out.
  if (FGenerateExecutionPlan || FRangedResult || ZQBIsSubQuery(FTokens) || HasMultipleTables(FTokens) ||
      ListCount(ArgumentOrNil(FTokens, kWhereArg)) != 0)
    return false;
  TZQBExprToken* table = SourceTable(*this, 0);
  TZQBExprToken* conditions = ArgumentOrNil(table, kTableConditionsArg);
  TZQBCursorValue* value = CursorValueOf(table);
  TZQBLocalCursor* cursor = value != nullptr ? value->Cursor() : nullptr;
  if (value == nullptr || cursor == nullptr || ListCount(conditions) != 1 ||
      conditions->Argument(0) == nullptr)
    return false;
  TZQBExprToken* condition = conditions->Argument(0);
  // The index of the last key read first: a statement's executions differ
  // only in their values.
  const int32_t count = cursor->Indexes()->Count();
  int32_t index = -1;
  // The remembered number is checked against the present count, as the cursor may have fewer
  // indexes than at the last execution.
  if (FSourceKeyIndex >= 0 && FSourceKeyIndex < count &&
      ZQBUniqueKeyValues(*FEvaluator, condition, *cursor, FSourceKeyIndex, FLiveKeyValues))
    index = FSourceKeyIndex;
  // Tries the other indexes in order and stops at the first whose key the condition fills; the one
  // already tried is left out.
  for (int32_t i = 0; i < count && index < 0; ++i)
    if (i != FSourceKeyIndex && ZQBUniqueKeyValues(*FEvaluator, condition, *cursor, i, FLiveKeyValues))
      index = i;
  if (index < 0 || !value->StartUniqueKeyRead(index, FLiveKeyValues)) return false;
  // Remembered only once the read has started, so a declined index is not preferred next time.
  FSourceKeyIndex = index;
  return true;
}

// ---- Plan header, closing lines, merged plans ------------------------------------------------

void TZQBQueryManager::WritePlanHeader() {
  if (!FGenerateExecutionPlan) return;
  // A new execution starts an empty plan. A continued result keeps the plan it has and only gets
  // the note about the cached copy in front.
  if (!FContinuingResult) {
    FExecutionPlanCopied = false;
    ClearPlan();
    // The plan of a merged input has no title of its own, since WriteMergedPlan places it under a
    // heading in the outer plan.
    if (!FMergedInputResult) {
      AddRule(*this, u'=', 80);
      AddPlanLine(u"SQL Query (Executed by ZorbricDB " + EngineVersionText() + u" Build " +
                      IntToString(ZQBEngineBuildNumber) + u")",
                  true);
      AddBlank(*this);
      AddPlanLine(
          u"Note: The SQL  shown here is generated by ZorbricDB and may not be exactly the same "
          u"as the SQL that was originally entered.  However, none of the differences alter the "
          u"execution results in any way.",
          true);
      AddRule(*this, u'=', 80);
      AddBlank(*this);
    }
    {
      // The inner block ends the settings object early, so the builder is back to its former state
      // before the rest of the header is written.
      TZQBExprBuilder& builder = PlanBuilder(*this);
      TBuilderSettings keep(builder);
      builder.ClearExpr();
      builder.SetIndentationLevel(-1);
      builder.SetIncludeLineBreaks(true);
      builder.SetIncludePlan(false);
      builder.BuildQuery(FTokens, false);
      AddPlanLine(builder.ExpressionLiteral(), true);
    }
    AddBlank(*this);
    // Only the heading is written here; the line for each table follows when the cursors are
    // prepared or the live result is set up.
    if (FromList(*this) != nullptr) {
      AddPlanLine(u"Source Tables", true);
      AddRule(*this, u'-', 13);
      AddBlank(*this);
    }
  } else if (!FExecutionPlanCopied) {
    // The old plan has to be copied before ClearPlan, because it is joined on again behind the
    // note.
    const std::u16string earlier = GetPlan();
    ClearPlan();
    AddRule(*this, u'=', 80);
    AddPlanLine(
        u"Cached Execution Plan:  The query result set was cached from the last execution and "
        u"this is a copy of the execution plan from the last actual execution of the query.  "
        u"This is due to the fact that the source tables referenced by the query had not changed "
        u"since the last execution.",
        true);
    AddRule(*this, u'=', 80);
    AddBlank(*this);
    AddBlank(*this);
    SetPlan(GetPlan() + earlier);
    // Keeps the note from being added once more each time the same cached result is used. A new
    // execution clears the flag.
    FExecutionPlanCopied = true;
  }
}

void TZQBQueryManager::WritePlanFooter(bool Completed) {
  if (!FGenerateExecutionPlan) return;
  const std::u16string rows = IntToString(FAffectedRowCount);
  // The elapsed time is divided by 1000 as a floating-point number, so 1500 is shown as 1.5 secs
  // and not cut to 1.
  const std::u16string secs = FloatToString(double(FElapsedTime) / 1000.0);
  AddRule(*this, u'=', 80);
  if (Completed)
    AddPlanLine(rows + u" row(s) returned in " + secs + u" secs", true);
  else
    AddPlanLine(u"The execution was aborted, " + rows + u" row(s) returned in " + secs + u" secs",
                true);
  AddRule(*this, u'=', 80);
  AddBlank(*this);
}

// Copies the input query's plan as it stands at this moment, so the input has to be finished with
// its plan before the call.
void TZQBQueryManager::WriteMergedPlan(TZQBQueryManager* InputManager) {
  if (!FGenerateExecutionPlan || InputManager == nullptr) return;
  AddRule(*this, u'-', 80);
  AddPlanLine(u"Merged Query Plan", true);
  AddRule(*this, u'-', 80);
  AddBlank(*this);
  // Passed with False where the other lines of the plan pass True, as this text is a whole plan
  // with its own line breaks.
  AddPlanLine(InputManager->GetPlan(), false);
  AddRule(*this, u'-', 80);
}
