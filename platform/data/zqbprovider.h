// What a provider derives from a dataset for its resolver: the table that
// an SQL text reads, the order its ORDER BY gives, and a selection of a
// dataset's index definitions. Each answer that cannot be derived is empty
// (an empty name, nullptr), never an error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/data/zqbdataset.h"

// The table of a SELECT that reads exactly one table ("SELECT ... FROM T
// [alias] [WHERE ...]"), without its quotes; empty for a join, a list of
// tables, a derived table, a UNION or any other statement.
std::u16string GetTableNameFromSQL(std::u16string_view SQL);

// An index definition (owned by the caller, no name, no options) whose
// Fields are the columns of SQL's outermost ORDER BY in order and whose
// DescFields are those sorted DESC; a column given by its 1-based position
// in the result is named by DataSet's field at that place. nullptr without
// an ORDER BY, when an item is an expression, or when a column is not a
// field of DataSet.
std::unique_ptr<TIndexDef> GetIndexForOrderBy(std::u16string_view SQL, TDataSet* DataSet);

// True when every name of the ";"-separated Fields is a field of DataSet
// (and there is at least one).
bool IndexFieldsExist(TDataSet* DataSet, const std::u16string& Fields);

// A copy (owned by the caller) of the definitions of IndexDefs whose fields
// all exist in DataSet and, unless IndexTypes is empty, that have one of
// the options of IndexTypes.
std::unique_ptr<TIndexDefs> GetIndexDefs(TDataSet* DataSet, TIndexDefs* IndexDefs,
                                         TIndexOptions IndexTypes);
