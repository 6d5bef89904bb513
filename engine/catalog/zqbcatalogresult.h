// Result-table layouts: the catalogue's answers about what a validated query
// produces, and the builders that describe its result as a table. The
// operations are TZQBCatalog's (declared in zqbcatalog.h, defined in
// zqbcatalogresult.cpp); this header names what they fix. See README,
// Result tables.
//
// A query token's arguments are positional: 1 the set-operation token
// (toNONE without one), 2 the select list (toDISTINCT for SELECT DISTINCT),
// 5 INTO, 6 FROM, 7 WHERE, 8 GROUP BY, 9 HAVING, 10 the next query of a set
// operation, 11 ORDER BY, 12 onward the optional clauses (RANGE: toRANGE).
//
// Every result table has the hidden INTEGER "__RowID" first, so select
// column i is table column i + 1. Hidden plain indexes:
//
//   index         columns                  built when
//   "__GroupBy"   GROUP BY items (<= 256)  GROUP BY
//   "__OrderBy"   ORDER BY items (<= 256)  ORDER BY; without GROUP BY and
//                                          ORDER BY the default order: the
//                                          base table's primary-key columns
//                                          the select list names, else
//                                          "__RowID"
//   "__Distinct"  visible select columns   SELECT DISTINCT (not grouped), or
//                 (<= 128)                 this or the next query's set
//                                          operation is UNION, EXCEPT,
//                                          EXCEPT ALL, INTERSECT or
//                                          INTERSECT ALL
//
// Without GROUP BY "__Distinct" comes before "__OrderBy"; with it after.
// A duplicate-removing result over more than 128 visible columns is refused
// (700 at the select list) rather than compared on its first 128 columns.
//
// Column origins: a materialised result column taken from column C of table
// T names it "T.C" (T in the default schema of this database), "S.T.C" (in
// schema S) or "D.Default.T.C" (in database D). A live result column names
// "T.C" or "S.T.C" of the table the query reads.
//
// Updates table (CREATE TABLE ... FROM UPDATES):
//
//   position  column             type
//   0         "__RowID"          INTEGER, hidden ("__PrimaryKey")
//   1         "TableName"        VARCHAR(40), ignoring case   (index)
//   2         "UpdateType"       VARCHAR(15), ignoring case   (index)
//   3         "UpdateTimeStamp"  TIMESTAMP                    (index)
//   4-6       "Manifest", "KeyData", "RowData"   CLOB, ignoring case
#pragma once

#include <cstdint>

#include "engine/catalog/zqbcatalog.h"

inline constexpr char16_t ZQBGroupByIndexName[] = u"__GroupBy";
inline constexpr char16_t ZQBOrderByIndexName[] = u"__OrderBy";
inline constexpr char16_t ZQBDistinctIndexName[] = u"__Distinct";
// Most columns of a "__GroupBy" or "__OrderBy" index.
inline constexpr int32_t ZQBMaxResultIndexColumns = 256;
// Most visible columns of a result whose duplicates are removed.
inline constexpr int32_t ZQBMaxDistinctColumns = 128;
