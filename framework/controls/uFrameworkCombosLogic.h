// The rules of the searchable popup combos, the lookups and the labels,
// without Qt: the SQL texts they run (the distinct values of a field, the
// batch replacement with its values as literals, the lookups' display and
// list SQL over a table, the business-object tables), the texts the labels
// show, and whether a value already is in a comma-text list. Every table
// and column name goes into the SQL as a quoted identifier
// (kvtext::SQLIdentifier), so names with blanks ("Order Lines", "First
// Name") or quotes work and no name becomes SQL.
//
// Threading: any thread (pure functions).
#pragma once

#include <cstdint>
#include <string>

// Which rows the distinct combo's values come from.
enum class TkvDistinctType : int32_t { dtAllRecords, dtComplete, dtNotComplete };

// "SELECT DISTINCT "<field>" FROM "<table>" <filter> ORDER BY "<field>" " with the
// filter " WHERE Complete = true " (dtComplete), " WHERE Complete = false "
// (dtNotComplete) or none.
std::u16string DistinctValuesSQL(const std::u16string& aFieldName, const std::u16string& aTableName,
                                 TkvDistinctType aDistinctType);
// The one UPDATE of a batch replacement: in aTableName every row whose
// aFieldName equals aOldValue gets aNewValue; both values are string
// literals with their quotes doubled, never SQL text.
std::u16string BatchChangeSQL(const std::u16string& aTableName, const std::u16string& aFieldName,
                              const std::u16string& aOldValue, const std::u16string& aNewValue);
// A single-quoted SQL string literal of aText (quotes doubled).
std::u16string QuotedLiteral(const std::u16string& aText);
// Whether aValue is one of the comma-text entries (",value," occurs in
// " ," + aCommaText + ",").
bool CommaTextHolds(const std::u16string& aCommaText, const std::u16string& aValue);

// The business-object tables the business-object combo lists.
std::u16string BusinessObjectNamesSQL();
// The lookup over a table of Name and ID columns.
std::u16string TableLookupDisplaySQL(const std::u16string& aLUTableName);
std::u16string TableLookupListSQL(const std::u16string& aLUTableName);

// The ID label: "%s: data %s: %s" (table, field, value) or "%s: %s"
// (field, value) without a table name; the value as "#,###" (0 empty).
std::u16string IDLabelText(const std::u16string& aTableName, const std::u16string& aFieldName, int64_t aValue);
// The number as "#,###": thousands separated by commas, 0 gives "".
std::u16string ThousandsText(int64_t aValue);
// The built-in person look-up of the look-up label ("AuthorLU").
std::u16string AuthorLookupSQL();
// The link-table combo's text without a display statement:
// "<table> (ID:<id text>)".
std::u16string LinkTableNoDisplayText(const std::u16string& aTableName, const std::u16string& aIDText);
// "Unable to find BusinessObject for table %s or ID %d. " CR "you may not ..."
std::u16string LinkTableViewFailedText(const std::u16string& aTableName, int32_t aID);
// The lookup's View message with no record chosen.
std::u16string NoRecordChosenText(const std::u16string& aDataField);
