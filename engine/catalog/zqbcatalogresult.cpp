// Result-table layouts: the tests that classify a validated query and the
// builders of its result table (see zqbcatalogresult.h and README, Result
// tables). Nothing here changes the query tree.
#include "engine/catalog/zqbcatalogresult.h"

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/foundation/zqbconv.h"
#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbpattern.h"
#include "engine/foundation/zqbstring.h"
#include "engine/sql/zqbexpr.h"
#include "engine/values/zqbdatatype.h"

namespace {

// Positions of the clauses in a query node's argument list. ZQBArg at one of these answers nil for
// a clause the query does not have, and that is how the tests below ask whether it is there. The
// numbers have to follow the layout of the query tree.
constexpr int32_t kSelectArg = 2;
constexpr int32_t kIntoArg = 5;
constexpr int32_t kFromArg = ZQB_QUERY_FROM_ARG;
constexpr int32_t kWhereArg = 7;
constexpr int32_t kGroupArg = 8;
constexpr int32_t kNextArg = 10;
constexpr int32_t kOrderArg = 11;
// From this position on an argument has no fixed meaning here: ReturnsRangedResult tells these
// clauses apart by their operator.
constexpr int32_t kFirstExtraArg = 12;
// Argument 1 of a FROM item: the conditions the validater moved onto it.
constexpr int32_t kItemConditionsArg = 1;
// Argument 1 of an ORDER BY or GROUP BY item: COLLATE; 2: the direction.
constexpr int32_t kItemCollateArg = 1;
constexpr int32_t kItemDirectionArg = 2;
// A chain of column origins or of views is followed at most this far.
constexpr int32_t kMaxLinkSteps = 256;
constexpr char16_t kDefaultSchemaName[] = u"Default";

// A query without a marker answers toNONE. ReturnsDistinctResult passes the next query unchecked,
// so a nil Query must get through here too.
TZQBTokenOperator SetOperator(const TZQBExprToken* Query) {
  const TZQBExprToken* marker = ZQBArg(Query, ZQB_QUERY_SETOP_ARG);
  return marker != nullptr ? marker->TokenOperator : toNONE;
}

// EXCEPT ALL and INTERSECT ALL are left out because their results may hold equal rows;
// NeedsDistinctIndex takes them in because they still match rows through the index.
bool RemovesDuplicates(TZQBTokenOperator Op) {
  return Op == toUNION || Op == toEXCEPT || Op == toINTERSECT;
}

// The set operations whose result needs the "__Distinct" index: every one
// but UNION ALL (EXCEPT ALL and INTERSECT ALL match rows through it).
bool NeedsDistinctIndex(TZQBTokenOperator Op) {
  return Op == toUNION || Op == toEXCEPT || Op == toEXCEPTALL || Op == toINTERSECT ||
         Op == toINTERSECTALL;
}

// A chain of set operations is merged into the result of its first query,
// one operation after the other: every operation of the chain may use it.
bool SetOperationNeedsDistinctIndex(const TZQBExprToken* Query) {
  // The query's own operator comes first, then one link is followed at a time. A chain whose later
  // queries carry UNION ALL and then UNION answers true at the second link. After kMaxLinkSteps
  // links the walk gives up and answers false, so a chain that closes on itself cannot loop
  // forever.
  if (NeedsDistinctIndex(SetOperator(Query))) return true;
  const TZQBExprToken* next = ZQBArg(Query, kNextArg);
  for (int32_t step = 0; next != nullptr && step < kMaxLinkSteps; ++step) {
    if (NeedsDistinctIndex(SetOperator(next))) return true;
    next = ZQBArg(next, kNextArg);
  }
  return false;
}

// Nil for a query without FROM. With a join this is the leftmost item, the one an unbound column
// reference is attributed to in the builders below.
TZQBExprToken* FirstFromTable(const TZQBExprToken* Query) {
  return ZQBArg(ZQBArg(Query, kFromArg), 0);
}

int32_t FromTableCount(const TZQBExprToken* Query) {
  const TZQBExprToken* from = ZQBArg(Query, kFromArg);
  return from != nullptr ? from->NumArguments() : 0;
}

bool IsColumnReference(const TZQBExprToken* Token) {
  return Token != nullptr && Token->TokenType == ttCOLUMNREF;
}

// A condition list (a clause node) holds a correlated sub-query.
bool ClauseHasCorrelatedQuery(const TZQBExprToken* Clause) {
  // A nil clause ends the loop before its first step and answers false, so callers pass optional
  // clauses without testing them.
  for (int32_t i = 0; Clause != nullptr && i < Clause->NumArguments(); ++i)
    if (Clause->Argument(i) != nullptr && Clause->Argument(i)->ContainsCorrelatedQuery()) return true;
  return false;
}

// The WHERE condition, also where the validater moved its parts onto the
// FROM items, holds a correlated sub-query.
bool WhereHasCorrelatedQuery(const TZQBExprToken* Query) {
  if (ClauseHasCorrelatedQuery(ZQBArg(Query, kWhereArg))) return true;
  const TZQBExprToken* from = ZQBArg(Query, kFromArg);
  for (int32_t i = 0; from != nullptr && i < from->NumArguments(); ++i)
    if (ClauseHasCorrelatedQuery(ZQBArg(from->Argument(i), kItemConditionsArg))) return true;
  return false;
}

// The column reference an item stands for: a select column's own
// expression, or the expression of the select column an ORDER BY, GROUP BY
// item refers to; nil when that is no column reference.
TZQBExprToken* ItemColumnReference(const TZQBExprToken* Item) {
  // For SELECT Name AS N ... ORDER BY N, argument 0 of the item refers to the select column
  // through SourceToken, and that column's own argument 0 is the reference to Name, which is
  // returned. Exactly one such step is taken; a computed select column ends in nil.
  TZQBExprToken* expression = ZQBArg(Item, 0);
  if (Item->TokenType != ttSELECTCOLUMN && expression != nullptr &&
      expression->TokenType == ttSELECTCOLUMNREF && expression->SourceToken != nullptr)
    expression = ZQBArg(expression->SourceToken, 0);
  return IsColumnReference(expression) ? expression : nullptr;
}

// The select column at the item's place in the result: the select column
// itself, or the one an item refers to; nil otherwise.
const TZQBExprToken* ItemSelectColumn(const TZQBExprToken* Item) {
  if (Item->TokenType == ttSELECTCOLUMN) return Item;
  const TZQBExprToken* expression = ZQBArg(Item, 0);
  if (expression != nullptr && expression->TokenType == ttSELECTCOLUMNREF)
    return expression->SourceToken;
  return nullptr;
}

// Hidden columns do not count, in step with BuildResultIndex, which leaves them out of the index
// as well.
int32_t VisibleSelectColumns(const TZQBExprToken* List) {
  int32_t count = 0;
  for (int32_t i = 0; List != nullptr && i < List->NumArguments(); ++i)
    if (List->Argument(i) != nullptr && !List->Argument(i)->Hidden) ++count;
  return count;
}

// Rows are compared for DISTINCT and set operations on their first 128
// columns: rows that differ only after those would be taken for duplicates,
// so a result with more visible columns is refused at its select list.
void CheckDistinctColumnCount(const TZQBExprToken* List) {
  // Exactly ZQBMaxDistinctColumns visible columns still pass. A nil list counts 0 and returns
  // here, so the code below can rely on having a list.
  if (VisibleSelectColumns(List) <= ZQBMaxDistinctColumns) return;
  TZQBExprToken* at = const_cast<TZQBExprToken*>(List);
  // The error points at the first token of the first select column, or at the list node when there
  // is no such column.
  if (TZQBExprToken* first = ZQBArg(List, 0)) at = first->GetFirstToken();
  const std::u16string message =
      FormatMessageText(u"Invalid expression %s found, the maximum number of DISTINCT or set "
                        u"operation columns (%s) exceeded",
                        {u"SELECT", IntToString(ZQBMaxDistinctColumns)});
  // The limit message becomes the last parameter of the general expression error, so the user sees
  // both the place and the reason, and the exception carries line and column separately as well.
  throw EZQBException(
      ZQB_EXPRESSION_ERROR,
      FormatMessageText(u"An error was found in the %s at line %s and column %s (%s)",
                        {u"query", IntToString(at->Line), IntToString(at->Col), message}),
      at->Line, at->Col);
}

// Nil for a table that is not a stored one. Callers use this to skip the steps that only a stored
// table has, such as index pages, the system constraint and the primary key check.
TZQBBaseTable* AsBaseTable(TZQBVirtualTable* Table) { return dynamic_cast<TZQBBaseTable*>(Table); }

// A new hidden plain index of Table named Name; the caller adds or frees it.
TZQBIndex* NewResultIndex(TZQBVirtualTable* Table, const char16_t* Name) {
  auto* index = static_cast<TZQBIndex*>(Table->Indexes()->GetNewObject());
  index->SetName(Name);
  index->SetHidden(true);
  index->SetIndexType(ZQBIndexPlain);
  return index;
}

// Adds Index to Table (a stored table's index page grows to hold its keys
// first); frees it when that fails.
void AddResultIndex(TZQBVirtualTable* Table, TZQBIndex* Index) {
  // From this call on Index belongs to this function, whether it succeeds or throws. Callers
  // therefore call it outside their own try blocks; inside one, a failure here would delete the
  // index twice.
  try {
    if (TZQBBaseTable* base = AsBaseTable(Table)) base->AdjustIndexPageSize(Index);
    Table->Indexes()->Add(Index);
  } catch (...) {
    delete Index;
    throw;
  }
}

// The schema name of a table or view, empty in the default schema.
std::u16string SchemaNameOf(const TZQBVirtualTable* Table) {
  // A table without a schema object is treated like one in the default schema.
  // BuildLiveResultTable puts a dot after a name that is not empty, giving Sales.Orders.ID or just
  // Orders.ID.
  const TZQBConfigObject* schema = Table->SchemaObject();
  if (schema == nullptr || EqualsIgnoreCase(schema->Name(), kDefaultSchemaName)) return {};
  return schema->Name();
}

}  // namespace

// ---- Tests ------------------------------------------------------------------------------

bool TZQBCatalog::ReturnsNoTableResult(TZQBExprToken* QueryToken) {
  return ZQBArg(QueryToken, kFromArg) == nullptr;
}

bool TZQBCatalog::ReturnsParamsResult(TZQBExprToken* QueryToken) {
  return ZQBArg(QueryToken, kIntoArg) != nullptr;
}

bool TZQBCatalog::ReturnsGroupedResult(TZQBExprToken* QueryToken) {
  return ZQBArg(QueryToken, kGroupArg) != nullptr;
}

bool TZQBCatalog::ReturnsOrderedResult(TZQBExprToken* QueryToken) {
  return ZQBArg(QueryToken, kOrderArg) != nullptr;
}

// True for SELECT DISTINCT and for UNION, EXCEPT or INTERSECT, whether the marker sits on this
// query or on the one after it. The ALL forms do not count, since they may return equal rows.
bool TZQBCatalog::ReturnsDistinctResult(TZQBExprToken* QueryToken) {
  const TZQBExprToken* list = ZQBArg(QueryToken, kSelectArg);
  if (list != nullptr && list->TokenOperator == toDISTINCT) return true;
  return RemovesDuplicates(SetOperator(QueryToken)) ||
         RemovesDuplicates(SetOperator(ZQBArg(QueryToken, kNextArg)));
}

bool TZQBCatalog::ReturnsMergedResult(TZQBExprToken* QueryToken) {
  return ZQBArg(QueryToken, kNextArg) != nullptr;
}

bool TZQBCatalog::ReturnsMergedInputResult(TZQBExprToken* QueryToken) {
  switch (SetOperator(QueryToken)) {
    case toUNION: case toUNIONALL: case toEXCEPT: case toEXCEPTALL: case toINTERSECT:
    case toINTERSECTALL:
      return true;
    default:
      return false;
  }
}

// True when at least one select column has an aggregate and no other column refers to a table
// column: COUNT(*), MAX(Price) passes, Name, COUNT(*) does not, and a list of constants fails for
// want of an aggregate. Only the select list is read; GROUP BY has its own test.
bool TZQBCatalog::ReturnsSingleRowResult(TZQBExprToken* QueryToken) {
  const TZQBExprToken* list = ZQBArg(QueryToken, kSelectArg);
  bool aggregate = false;
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    const TZQBExprToken* expression = ZQBArg(list->Argument(i), 0);
    if (expression == nullptr) continue;
    // The aggregate test has to come first: MAX(Price) also contains a column reference and would
    // otherwise be refused by the second test.
    if (expression->ContainsAggregate())
      aggregate = true;
    else if (expression->ContainsColumnRef())
      return false;
  }
  return aggregate;
}

// Recognises a query whose whole answer is one COUNT(*), MIN or MAX over one FROM item. MIN and
// MAX also need an index of the base table that serves the column. A plain WHERE does not rule the
// query out, a correlated sub-query in it does.
bool TZQBCatalog::ReturnsFunctionResult(TZQBExprToken* QueryToken) {
  const TZQBExprToken* list = ZQBArg(QueryToken, kSelectArg);
  if (list == nullptr || list->NumArguments() != 1 || FromTableCount(QueryToken) != 1) return false;
  const TZQBExprToken* function = ZQBArg(list->Argument(0), 0);
  if (function == nullptr || function->TokenType != ttFUNCREF) return false;
  const TZQBExprToken* reference = ZQBArg(function, 0);
  if (!IsColumnReference(reference)) return false;
  if (function->TokenOperator == toCOUNT) {
    // COUNT of a named column leaves out its nulls, so a plain row count would not answer it; only
    // the star form is accepted.
    if (reference->Name != u"*") return false;
  } else if (function->TokenOperator == toMAX || function->TokenOperator == toMIN) {
    TZQBVirtualTable* base = GetQueryBaseTable(QueryToken, true);
    if (base == nullptr || base->Indexes()->GetIndexNumberForToken(reference) == -1) return false;
  } else {
    return false;
  }
  return !WhereHasCorrelatedQuery(QueryToken);
}

// Looks for a RANGE clause among the trailing arguments. They are found by operator, so their
// order does not matter, and a query with 12 arguments or fewer has none.
bool TZQBCatalog::ReturnsRangedResult(TZQBExprToken* QueryToken) {
  if (QueryToken == nullptr || QueryToken->NumArguments() <= kFirstExtraArg) return false;
  for (int32_t i = kFirstExtraArg; i < QueryToken->NumArguments(); ++i) {
    const TZQBExprToken* clause = QueryToken->Argument(i);
    if (clause != nullptr && clause->TokenOperator == toRANGE) return true;
  }
  return false;
}

// Decides whether the query can be answered straight from the rows of its table, and through which
// index. LiveIndex has a meaning only when the answer is true: a DISTINCT query may already have
// set it before a later test refuses the query.
bool TZQBCatalog::ReturnsLiveResult(TZQBExprToken* QueryToken, int32_t& LiveIndex) {
  LiveIndex = -1;
  TZQBVirtualTable* base = GetQueryBaseTable(QueryToken, true);
  if (base == nullptr) return false;
  // Two tables are in play when FROM names a view: base is the table under the view and supplies
  // the indexes, while written is the view itself, whose column names are the ones the query uses.
  // IndexMatchesColumns bridges the two.
  TZQBVirtualTable* written = GetQueryBaseTable(QueryToken, false);
  TZQBColumns* columns = written != nullptr ? written->Columns() : base->Columns();

  // A set operation, a join or GROUP BY yields rows that are no single table's rows, so they need
  // a built result.
  if (SetOperator(QueryToken) != toNONE || FromTableCount(QueryToken) != 1 ||
      ZQBArg(QueryToken, kGroupArg) != nullptr || ZQBArg(QueryToken, kNextArg) != nullptr)
    return false;

  TZQBExprToken* list = ZQBArg(QueryToken, kSelectArg);
  if (list == nullptr || list->NumArguments() == 0) return false;
  // The sub-query of IN and NOT IN must select a plain column as its first column to be live; a
  // computed value there needs a built result.
  const TZQBExprToken* upper = QueryToken->UpperToken;
  if ((QueryToken->TokenOperator == toCORRELATED || QueryToken->TokenOperator == toUNCORRELATED) &&
      upper != nullptr && (upper->TokenOperator == toIN || upper->TokenOperator == toNOTIN) &&
      !IsColumnReference(ZQBArg(list->Argument(0), 0)))
    return false;

  TZQBIndexes* indexes = base->Indexes();
  // DISTINCT costs nothing when the select list is exactly the primary key, because its rows are
  // unique already. With key (A, B), SELECT DISTINCT A, B is live. A, B, C fails on the count, and
  // B, A fails because the columns are compared place by place.
  if (list->TokenOperator == toDISTINCT) {
    for (int32_t i = 0; i < indexes->Count() && LiveIndex < 0; ++i) {
      TZQBIndex* index = indexes->GetIndex(i);
      if (index->IndexType() == ZQBIndexPrimaryKey &&
          index->IndexColumns()->Count() == list->NumArguments() &&
          IndexMatchesColumns(QueryToken, columns, index, list))
        LiveIndex = i;
    }
    if (LiveIndex < 0) return false;
  }

  // An aggregate or a reference to another table cannot be read from the current row of this
  // table.
  for (int32_t i = 0; i < list->NumArguments(); ++i) {
    const TZQBExprToken* expression = ZQBArg(list->Argument(i), 0);
    if (expression != nullptr &&
        (expression->ContainsAggregate() || expression->ReferencesOtherTables()))
      return false;
  }
  if (WhereHasCorrelatedQuery(QueryToken)) return false;

  if (TZQBExprToken* order = ZQBArg(QueryToken, kOrderArg)) {
    // With ORDER BY, a query (a DISTINCT one made live by its primary key
    // too) is answered live only when one of the table's indexes gives
    // the order the ORDER BY asks for.
    int32_t ordered = -1;
    for (int32_t i = 0; i < indexes->Count() && ordered < 0; ++i) {
      TZQBIndex* index = indexes->GetIndex(i);
      if (index->IndexType() != ZQBIndexText && IndexMatchesColumns(QueryToken, columns, index, order))
        ordered = i;
    }
    if (ordered < 0) {
      // Undoes the primary key a DISTINCT list may have set above.
      LiveIndex = -1;
      return false;
    }
    LiveIndex = ordered;
  } else if (LiveIndex < 0) {
    // Without ORDER BY and without a DISTINCT match the rows come in primary key order, or by
    // index 0 when the table has no primary key.
    LiveIndex = indexes->GetIndexNumberForType(ZQBIndexPrimaryKey);
    if (LiveIndex < 0) LiveIndex = 0;
  }
  return true;
}

// ---- Lookups ----------------------------------------------------------------------------

TZQBVirtualTable* TZQBCatalog::GetQueryBaseTable(TZQBExprToken* QueryToken, bool FollowViews) {
  // Each pass looks up the first FROM item of one query. With V1 over V2 over table T, both views
  // updateable, the passes meet V1, V2 and T, and T is returned; without FollowViews the first
  // pass returns V1. A view that is not updateable ends the walk and stands for its own base.
  TZQBCatalog* catalog = this;
  TZQBExprToken* query = QueryToken;
  for (int32_t step = 0; step < kMaxLinkSteps; ++step) {
    TZQBExprToken* tableToken = FirstFromTable(query);
    if (tableToken == nullptr) return nullptr;
    TZQBConfigObject* found = nullptr;
    catalog->FindTableColumns(tableToken, found);
    auto* table = dynamic_cast<TZQBVirtualTable*>(found);
    auto* view = dynamic_cast<TZQBView*>(table);
    if (!FollowViews || view == nullptr) return table;
    // Updateable and the definition's tokens are read right after this, so the view has to be
    // compiled first.
    view->Compile();
    if (!view->Updateable()) return view;
    query = view->Definition()->Tokens();
    // The names inside a view belong to the view's own catalogue, which may differ from this one,
    // so the next lookup has to go there.
    if (view->Catalog() != nullptr) catalog = view->Catalog();
  }
  // Views that name each other in a ring: the walk ends at the last one.
  return nullptr;
}

// Whether the first columns of Index give the items in their order, with the same collation and
// direction. The index may have more columns: one on (A, B, C) serves ORDER BY A, B but not ORDER
// BY B. Items are ORDER BY items or, for DISTINCT, select columns. A nil list answers false, an
// empty one true.
bool TZQBCatalog::IndexMatchesColumns(TZQBExprToken* /*QueryToken*/, TZQBColumns* Columns,
                                      TZQBIndex* Index, TZQBExprToken* ItemsToken) {
  if (ItemsToken == nullptr || Columns == nullptr) return false;
  TZQBIndexColumns* indexColumns = Index->IndexColumns();
  const TZQBTableColumnsFinder find = [](TZQBCatalog* Catalog, TZQBExprToken* Token, TZQBConfigObject*& Table) {
    return Catalog->FindTableColumns(Token, Table);
  };
  for (int32_t i = 0; i < ItemsToken->NumArguments(); ++i) {
    const TZQBExprToken* item = ItemsToken->Argument(i);
    if (item == nullptr) return false;
    const TZQBExprToken* reference = ItemColumnReference(item);
    if (reference == nullptr) return false;
    // Followed down to the base column because the query may use a view's name for it, while the
    // index columns are compared by the names of the table.
    TZQBColumn* column = Columns->FindColumn(reference->Name, true)->BaseColumn(this, find);
    if (indexColumns->Count() <= i) return false;
    TZQBIndexColumn* indexColumn = indexColumns->GetIndexColumn(i);
    TZQBColumn* source = indexColumn->GetSourceColumn();
    if (source == nullptr || !EqualsIgnoreCase(source->Name(), column->Name())) return false;
    // Select columns have no COLLATE or direction arguments here, so they ask for the column's own
    // collation and ascending order.
    const bool byItem = item->TokenType != ttSELECTCOLUMN;
    const TZQBExprToken* collate = byItem ? ZQBArg(item, kItemCollateArg) : nullptr;
    const TZQBExprToken* collation = ZQBArg(collate, 0);
    // An explicit COLLATE on the item replaces the column's own collation as the one the index
    // must have.
    if (collation != nullptr) {
      if (indexColumn->Collation() != collation->Collation) return false;
    } else if (indexColumn->Collation() != column->Collation()) {
      return false;
    }
    const TZQBExprToken* direction = byItem ? ZQBArg(item, kItemDirectionArg) : nullptr;
    const bool descending = direction != nullptr && direction->TokenOperator == toDESC;
    // The direction must agree for each item; an index is not considered for reading backwards, so
    // ORDER BY A DESC does not match an ascending index on A.
    if (indexColumn->Descending() != descending) return false;
  }
  return true;
}

// ---- Builders ---------------------------------------------------------------------------

void TZQBCatalog::BuildResultIndex(TZQBColumns* ColumnsToUse, TZQBIndex* IndexToUse,
                                   TZQBExprToken* TokensToUse, int32_t MaxColumns) {
  if (TokensToUse == nullptr) return;
  int32_t added = 0;
  for (int32_t i = 0; i < TokensToUse->NumArguments() && added < MaxColumns; ++i) {
    const TZQBExprToken* item = TokensToUse->Argument(i);
    if (item == nullptr || item->Hidden) continue;
    const TZQBExprToken* column = ItemSelectColumn(item);
    // A select column stands at its own place in the list, an item at the Position of the select
    // column it refers to. An item that refers to none gets -1 and is skipped. The referred column
    // may be hidden: only the item's own Hidden flag is tested above.
    const int32_t position = column == item ? i : column != nullptr ? column->Position : -1;
    // Result column 0 comes from CreateSystemColumns, so select column n is result column n + 1:
    // an ORDER BY on the third select column has Position 2 and takes GetColumn(3).
    if (position < 0 || position + 1 >= ColumnsToUse->Count()) continue;
    TZQBIndexColumn* indexColumn = IndexToUse->IndexColumns()->AddColumn(
        ColumnsToUse->GetColumn(position + 1),
        column != item && ZQBArg(item, kItemDirectionArg) != nullptr &&
            ZQBArg(item, kItemDirectionArg)->TokenOperator == toDESC);
    ++added;
    if (column == item) continue;
    if (const TZQBExprToken* collation = ZQBArg(ZQBArg(item, kItemCollateArg), 0))
      indexColumn->SetCollation(collation->Collation);
  }
}

// Gives a result without ORDER BY an order taken from the base table's primary key, or from its
// first index when it has no primary key. The index columns follow the select list, not the key:
// with key (A, B), SELECT B, X, A gives an index on result columns 1 and 3, that is B, A.
void TZQBCatalog::BuildDefaultResultIndex(TZQBExprToken* QueryToken, TZQBColumns* ColumnsToUse,
                                          TZQBIndex* IndexToUse, TZQBExprToken* TokensToUse) {
  TZQBIndexColumns* target = IndexToUse->IndexColumns();
  TZQBVirtualTable* base = GetQueryBaseTable(QueryToken, true);
  TZQBIndex* key = nullptr;
  if (base != nullptr) {
    TZQBIndexes* indexes = base->Indexes();
    const int32_t number = indexes->GetIndexNumberForType(ZQBIndexPrimaryKey);
    if (number >= 0)
      key = indexes->GetIndex(number);
    else if (indexes->Count() > 0)
      key = indexes->GetIndex(0);
  }
  const TZQBExprToken* first = FirstFromTable(QueryToken);
  for (int32_t i = 0; key != nullptr && TokensToUse != nullptr && i < TokensToUse->NumArguments();
       ++i) {
    const TZQBExprToken* column = TokensToUse->Argument(i);
    if (column == nullptr || column->Hidden) continue;
    const TZQBExprToken* reference = ZQBArg(column, 0);
    // A reference bound to a joined table is passed over, because its name could match a key
    // column of the first table by chance. One without a SourceToken counts as the first table's.
    if (!IsColumnReference(reference) ||
        (reference->SourceToken != nullptr && reference->SourceToken != first))
      continue;
    TZQBIndexColumns* keyColumns = key->IndexColumns();
    for (int32_t k = 0; k < keyColumns->Count(); ++k) {
      TZQBIndexColumn* keyColumn = keyColumns->GetIndexColumn(k);
      TZQBColumn* source = keyColumn->GetSourceColumn();
      if (source == nullptr || !EqualsIgnoreCase(source->Name(), reference->Name)) continue;
      if (i + 1 < ColumnsToUse->Count())
        target->AddColumn(ColumnsToUse->GetColumn(i + 1), keyColumn->Descending());
      break;
    }
  }
  // When the select list has no key column, the index falls back to result column 0, the system
  // column.
  if (target->Count() == 0 && ColumnsToUse->Count() > 0) target->AddColumn(ColumnsToUse->GetColumn(0));
}

void TZQBCatalog::BuildResultTable(TZQBExprToken* QueryToken, TZQBVirtualTable* TableToUse,
                                   bool IncludePrimaryKey, bool IncludeColumnOrigins) {
  // The system columns must come first: BuildResultIndex and BuildDefaultResultIndex both count on
  // select column i being result column i + 1.
  TableToUse->CreateSystemColumns();
  TZQBColumns* columns = TableToUse->Columns();
  TZQBExprToken* list = ZQBArg(QueryToken, kSelectArg);
  const TZQBExprToken* first = FirstFromTable(QueryToken);
  const TZQBTableColumnsFinder find = [](TZQBCatalog* Catalog, TZQBExprToken* Token, TZQBConfigObject*& Table) {
    return Catalog->FindTableColumns(Token, Table);
  };
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    const TZQBExprToken* select = list->Argument(i);
    if (select == nullptr) continue;
    const TZQBExprToken* reference = ZQBArg(select, 0);
    const bool isReference = IsColumnReference(reference);
    auto* column = static_cast<TZQBColumn*>(columns->GetNewObject());
    try {
      column->SetName(select->CorrelationName);
      if (isReference) column->SetDescription(reference->CorrelationDescription);
      // The types come from the validated select column, so references and computed expressions
      // are handled alike. Until Add succeeds the new column belongs to this loop, and the handler
      // below frees it.
      column->SetDataType(select->DataType());
      column->SetSubType(select->SubType());
      column->SetLength(select->Length());
      column->SetScale(select->Scale());
      column->SetCollation(select->Collation);
      column->SetHidden(select->Hidden);
      if (IncludeColumnOrigins && isReference) {
        const TZQBExprToken* table =
            reference->SourceToken != nullptr ? reference->SourceToken : first;
        if (table != nullptr) {
          column->SetOrigin(BuildQualifiedName(table->DatabaseName, table->SourceName, table->Name,
                                               reference->Name, kDefaultSchemaName));
          // Comes after SetOrigin, since the constraint information is looked up for the origin
          // just set.
          column->SetOriginConstraintInfo(this, find);
        }
      }
      columns->Add(column);
    } catch (...) {
      delete column;
      throw;
    }
  }

  const bool grouped = ZQBArg(QueryToken, kGroupArg) != nullptr;
  TZQBExprToken* order = ZQBArg(QueryToken, kOrderArg);
  // A grouped DISTINCT result too: equal rows of different groups are
  // removed through it once the groups are complete.
  const bool distinct = SetOperationNeedsDistinctIndex(QueryToken) ||
                        (list != nullptr && list->TokenOperator == toDISTINCT);
  auto addDistinct = [&] {
    // Runs before the index is made, so a list that is too long raises its error with nothing to
    // free.
    CheckDistinctColumnCount(list);
    TZQBIndex* index = NewResultIndex(TableToUse, ZQBDistinctIndexName);
    try {
      BuildResultIndex(columns, index, list, ZQBMaxDistinctColumns);
    } catch (...) {
      delete index;
      throw;
    }
    if (index->IndexColumns()->Count() == 0)
      delete index;
    else
      AddResultIndex(TableToUse, index);
  };
  auto addFromItems = [&](const char16_t* Name, TZQBExprToken* Items) {
    TZQBIndex* index = NewResultIndex(TableToUse, Name);
    try {
      BuildResultIndex(columns, index, Items, ZQBMaxResultIndexColumns);
    } catch (...) {
      delete index;
      throw;
    }
    AddResultIndex(TableToUse, index);
  };
  // With GROUP BY the group index is added first and the distinct one last, because duplicates are
  // removed from complete groups. Without GROUP BY the distinct index leads. Only an ungrouped
  // result without ORDER BY gets the default order index.
  if (grouped) {
    addFromItems(ZQBGroupByIndexName, ZQBArg(QueryToken, kGroupArg));
    if (order != nullptr) addFromItems(ZQBOrderByIndexName, order);
    if (distinct) addDistinct();
  } else {
    if (distinct) addDistinct();
    if (order != nullptr) {
      addFromItems(ZQBOrderByIndexName, order);
    } else {
      TZQBIndex* index = NewResultIndex(TableToUse, ZQBOrderByIndexName);
      try {
        BuildDefaultResultIndex(QueryToken, columns, index, list);
      } catch (...) {
        delete index;
        throw;
      }
      if (index->IndexColumns()->Count() == 0)
        delete index;
      else
        AddResultIndex(TableToUse, index);
    }
  }

  if (IncludePrimaryKey)
    if (TZQBBaseTable* base = AsBaseTable(TableToUse)) base->CheckForPrimaryKeyConstraint();
  TableToUse->Validate();
}

// The table layout for a query ReturnsLiveResult accepts. Unlike BuildResultTable it builds no
// indexes and takes the description, type and collation of a plain column from the table or view
// named in FROM, not from the select column. Computed columns keep the types of the select list.
void TZQBCatalog::BuildLiveResultTable(TZQBExprToken* QueryToken, TZQBVirtualTable* TableToUse) {
  TableToUse->CreateSystemColumns();
  TZQBColumns* columns = TableToUse->Columns();
  TZQBVirtualTable* base = GetQueryBaseTable(QueryToken, false);
  TZQBExprToken* list = ZQBArg(QueryToken, kSelectArg);
  const TZQBTableColumnsFinder find = [](TZQBCatalog* Catalog, TZQBExprToken* Token, TZQBConfigObject*& Table) {
    return Catalog->FindTableColumns(Token, Table);
  };
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    const TZQBExprToken* select = list->Argument(i);
    if (select == nullptr) continue;
    const TZQBExprToken* reference = ZQBArg(select, 0);
    TZQBColumn* source = nullptr;
    if (IsColumnReference(reference) && base != nullptr) {
      source = base->Columns()->FindColumn(reference->Name, true);
      // A hidden column of the source gets no result column at all, so the columns after it move
      // up by one place.
      if (source->Hidden()) continue;
    }
    auto* column = static_cast<TZQBColumn*>(columns->GetNewObject());
    try {
      column->SetName(select->CorrelationName);
      column->SetHidden(select->Hidden);
      if (source != nullptr) {
        column->SetDescription(source->Description());
        column->SetDataType(source->DataType());
        column->SetSubType(source->SubType());
        column->SetLength(source->Length());
        column->SetScale(source->Scale());
        column->SetCollation(source->Collation());
        std::u16string origin = SchemaNameOf(base);
        if (!origin.empty()) origin += u'.';
        column->SetOrigin(origin + base->Name() + u"." + source->Name());
        column->SetOriginConstraintInfo(this, find);
      } else {
        column->SetDataType(select->DataType());
        column->SetSubType(select->SubType());
        column->SetLength(select->Length());
        column->SetScale(select->Scale());
        column->SetCollation(select->Collation);
      }
      columns->Add(column);
    } catch (...) {
      delete column;
      throw;
    }
  }
  TableToUse->Validate();
}

// Builds a fixed layout that depends on no query: six columns and one plain index for each of the
// first three. Unlike the result indexes made by NewResultIndex, these are not marked hidden.
void TZQBCatalog::BuildUpdatesTable(TZQBVirtualTable* TableToUse) {
  TableToUse->CreateSystemColumns();
  if (TZQBBaseTable* base = AsBaseTable(TableToUse)) base->CreateSystemConstraint(false);
  TZQBColumns* columns = TableToUse->Columns();
  struct TColumnDef {
    const char16_t* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    bool IgnoreCase;
  };
  static const TColumnDef kColumns[] = {
      {u"TableName", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 40, true},
      {u"UpdateType", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 15, true},
      {u"UpdateTimeStamp", ZQB_DT_TIMESTAMP, 0, 0, false},
      {u"Manifest", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, true},
      {u"KeyData", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, true},
      {u"RowData", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, true},
  };
  for (const TColumnDef& def : kColumns) {
    auto* column = static_cast<TZQBColumn*>(columns->GetNewObject());
    try {
      column->SetName(def.Name);
      column->SetDataType(def.DataType);
      column->SetSubType(def.SubType);
      // A length of 0 in the table above means the type takes none, and the new column's length is
      // left alone.
      if (def.Length != 0) column->SetLength(def.Length);
      column->SetIgnoreCase(def.IgnoreCase);
      columns->Add(column);
    } catch (...) {
      delete column;
      throw;
    }
  }
  // The columns must all be in place by now, since each index finds its single column by name and
  // takes that same name itself.
  for (const char16_t* name : {u"TableName", u"UpdateType", u"UpdateTimeStamp"}) {
    auto* index = static_cast<TZQBIndex*>(TableToUse->Indexes()->GetNewObject());
    try {
      index->SetName(name);
      index->SetIndexType(ZQBIndexPlain);
      index->IndexColumns()->AddColumn(columns->FindColumn(name, true));
    } catch (...) {
      delete index;
      throw;
    }
    AddResultIndex(TableToUse, index);
  }
}

// Numbers the computed columns of an updateable view after the columns of the table below it,
// innermost view first. Position is carried through the recursion: over a table whose Columns
// count is 4, one computed column of the inner view gets 4, and two of the outer view get 5 and 6.
// View must be compiled by the caller; inner views are compiled here.
void TZQBCatalog::SetViewOriginPositions(TZQBView* View, int32_t& Position) {
  if (View == nullptr || !View->Updateable()) return;
  // Views that name each other in a ring end the walk.
  static thread_local int32_t depth = 0;
  if (depth >= kMaxLinkSteps) return;
  // The guard takes the depth back on each way out, exceptions included; otherwise a failed call
  // would shorten the walk of later calls on the same thread.
  struct TDepth {
    TDepth() { ++depth; }
    ~TDepth() { --depth; }
  } guard;
  TZQBExprToken* query = View->Definition()->Tokens();
  TZQBExprToken* tableToken = FirstFromTable(query);
  if (tableToken == nullptr) return;
  TZQBConfigObject* found = nullptr;
  TZQBColumns* baseColumns = FindTableColumns(tableToken, found);
  auto* inner = dynamic_cast<TZQBView*>(found);
  if (inner != nullptr && inner != View) inner->Compile();
  if (inner != nullptr && inner != View && inner->Updateable()) {
    TZQBCatalog* catalog = inner->Catalog() != nullptr ? inner->Catalog() : this;
    // The inner view is numbered by its own catalogue, where its names are bound. On return
    // Position is the next free number for this view's columns.
    catalog->SetViewOriginPositions(inner, Position);
  } else if (baseColumns != nullptr) {
    // Reached for a stored table and also for a view that is not updateable, whose columns then
    // count as the base.
    Position = baseColumns->Count();
  }
  TZQBExprToken* list = ZQBArg(query, kSelectArg);
  TZQBColumns* columns = View->Columns();
  for (int32_t i = 0; list != nullptr && i < list->NumArguments(); ++i) {
    const TZQBExprToken* select = list->Argument(i);
    // Plain column references are left as they are, since they lead to a column of the table or
    // view below; only visible computed columns use up a number.
    if (select == nullptr || select->Hidden || IsColumnReference(ZQBArg(select, 0))) continue;
    if (i + 1 < columns->Count()) columns->GetColumn(i + 1)->SetOriginPosition(Position);
    ++Position;
  }
}
