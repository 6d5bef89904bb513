// Result-table layouts: queries parsed and validated by the real parser and
// validater are classified (live, grouped, ordered, distinct, merged, single
// row, ranged) and their results laid out with the hidden indexes
// "__GroupBy", "__OrderBy", "__Distinct" and the column origins.
#include <gtest/gtest.h>

#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbdatabases.h"

#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbschemaworld.h"

namespace zqbcatalogtest {
namespace {

// Joins the names of the kinds that hold for Query into one string, in the fixed order live,
// grouped, ordered, distinct, merged, single, ranged. A query that is both live and ordered gives
// "live ordered", so the expected texts must keep this order. A plain join of t and u fits none of
// them and gives an empty string. LiveIndex is handed on to ReturnsLiveResult, which writes it.
std::string Kinds(TZQBCatalog& Catalog, TZQBExprToken* Query, int32_t& LiveIndex) {
  std::string kinds;
  auto add = [&](bool On, const char* Name) {
    if (!On) return;
    // The blank goes in front of the second and later names, so the text needs no trimming at the
    // end.
    if (!kinds.empty()) kinds += " ";
    kinds += Name;
  };
  add(Catalog.ReturnsLiveResult(Query, LiveIndex), "live");
  add(Catalog.ReturnsGroupedResult(Query), "grouped");
  add(Catalog.ReturnsOrderedResult(Query), "ordered");
  add(Catalog.ReturnsDistinctResult(Query), "distinct");
  add(Catalog.ReturnsMergedResult(Query), "merged");
  add(Catalog.ReturnsSingleRowResult(Query), "single");
  add(Catalog.ReturnsRangedResult(Query), "ranged");
  return kinds;
}

// One statement with its expected classification and layout. The texts are compared whole, so the
// order of kinds, indexes and columns counts, and so does the difference between ", " among
// indexes and the bare comma among columns.
struct TLayoutCase {
  const char* Query;
  const char* Kinds;
  // Rows that are not live carry -1 here, and the test leaves that value uncompared.
  int32_t LiveIndex;  // of the base table, when live
  const char* Indexes;
  // In select-list order. A "?" stands for a computed item, which has no base column. A leading
  // minus marks a sort column outside the select list, as d in "SELECT c FROM t ORDER BY d", which
  // gives "t.c,-t.d".
  const char* Origins;
};

// t: primary key (index 0) on a, index "ic" (1) on c; u: primary key on (k, v).
const TLayoutCase kLayoutCases[] = {
    {"SELECT * FROM t", "live", 0, "__OrderBy(a)", "t.a,t.c,t.d"},
    {"SELECT c, d FROM t", "live", 0, "__OrderBy(__RowID)", "t.c,t.d"},
    {"SELECT a, c FROM t ORDER BY c", "live ordered", 1, "__OrderBy(c)", "t.a,t.c"},
    {"SELECT a, c FROM t ORDER BY c DESC", "ordered", -1, "__OrderBy(c DESC)", "t.a,t.c"},
    {"SELECT c FROM t ORDER BY d", "ordered", -1, "__OrderBy(d)", "t.c,-t.d"},
    {"SELECT c, COUNT(*) FROM t GROUP BY c", "grouped", -1, "__GroupBy(c)", "t.c,?"},
    {"SELECT c, COUNT(*) FROM t GROUP BY c ORDER BY c DESC", "grouped ordered", -1,
     "__GroupBy(c), __OrderBy(c DESC)", "t.c,?"},
    {"SELECT DISTINCT c FROM t", "distinct", -1, "__Distinct(c), __OrderBy(__RowID)", "t.c"},
    {"SELECT DISTINCT k, v FROM u", "live distinct", 0, "__Distinct(k,v), __OrderBy(k,v)",
     "u.k,u.v"},
    {"SELECT DISTINCT v, k FROM u", "distinct", -1, "__Distinct(v,k), __OrderBy(v,k)", "u.v,u.k"},
    // Live through its primary key, but its ORDER BY matches no index: the
    // rows must come materialised and ordered.
    {"SELECT DISTINCT k, v FROM u ORDER BY v", "ordered distinct", -1,
     "__Distinct(k,v), __OrderBy(v)", "u.k,u.v"},
    {"SELECT DISTINCT k, v FROM u ORDER BY k, v", "live ordered distinct", 0,
     "__Distinct(k,v), __OrderBy(k,v)", "u.k,u.v"},
    {"SELECT a FROM t UNION SELECT k FROM u", "distinct merged", -1,
     "__Distinct(a), __OrderBy(a)", "t.a"},
    {"SELECT a FROM t UNION ALL SELECT k FROM u", "merged", -1, "__OrderBy(a)", "t.a"},
    {"SELECT a FROM t EXCEPT ALL SELECT k FROM u", "merged", -1, "__Distinct(a), __OrderBy(a)",
     "t.a"},
    {"SELECT a FROM t INTERSECT SELECT k FROM u", "distinct merged", -1,
     "__Distinct(a), __OrderBy(a)", "t.a"},
    {"SELECT a FROM t INTERSECT ALL SELECT k FROM u", "merged", -1,
     "__Distinct(a), __OrderBy(a)", "t.a"},
    {"SELECT SUM(d), COUNT(*) FROM t", "single", -1, "__OrderBy(__RowID)", "?,?"},
    {"SELECT a, SUM(d) FROM t GROUP BY a", "grouped", -1, "__GroupBy(a)", "t.a,?"},
    {"SELECT a FROM t RANGE 1 TO 10", "live ranged", 0, "__OrderBy(a)", "t.a"},
    {"SELECT t.a, u.v FROM t INNER JOIN u ON t.a = u.k", "", -1, "__OrderBy(a)", "t.a,u.v"},
    {"SELECT a FROM t WHERE EXISTS (SELECT k FROM u WHERE u.k = t.a)", "", -1, "__OrderBy(a)",
     "t.a"},
    {"SELECT c, c FROM t", "live", 0, "__OrderBy(__RowID)", "t.c,t.c"},
    {"SELECT a + 1 AS n FROM t", "live", 0, "__OrderBy(__RowID)", "?"},
};

// Each row is checked twice on the same compiled tree: first the kinds, then the table that
// BuildResultTable lays out. A statement that is live is laid out here as a materialised result as
// well.
TEST(ResultLayout, ClassifiesQueriesAndLaysOutTheirResults) {
  for (const TLayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.Query);
    // A new world for each row keeps tables, IDs and compiled state of one statement away from the
    // next.
    TSchemaWorld w;
    TCompiledQuery query(w, U16(c.Query));
    // -2 occurs in no expected row, so a live row passes only when the call really writes the
    // index.
    int32_t live = -2;
    EXPECT_EQ(Kinds(w.Catalog, query.Tokens(), live), c.Kinds);
    if (std::string(c.Kinds).find("live") != std::string::npos) {
      EXPECT_EQ(live, c.LiveIndex);
    }
    auto result = NewResultTable(w);
    // The third argument asks for the primary key and the fourth for the column origins. Here the
    // origins are wanted and the key is not, so no "__PrimaryKey" shows up among the expected
    // indexes.
    w.Catalog.BuildResultTable(query.Tokens(), result.get(), false, true);
    // Column 0 is the hidden row ID, so the first item of the select list is column 1.
    EXPECT_EQ(U8(result->Columns()->GetColumn(0)->Name()), "__RowID");
    EXPECT_TRUE(result->Columns()->GetColumn(0)->Hidden());
    EXPECT_EQ(U8(HiddenIndexes(result.get())), c.Indexes);
    EXPECT_EQ(U8(ColumnOrigins(result.get())), c.Origins);
  }
}

// Four select items and "__RowID" make five columns. The second c would repeat a name and becomes
// c1, the alias amount replaces d, and the unnamed count takes a generated name.
TEST(ResultLayout, ResultColumnsTakeTheSelectListsNamesAndTypes) {
  TSchemaWorld w;
  TCompiledQuery query(w, u"SELECT c, c, d AS amount, COUNT(*) FROM t GROUP BY c, d");
  auto result = NewResultTable(w);
  // The flags are the other way round from the layout test: primary key wanted, origins not.
  w.Catalog.BuildResultTable(query.Tokens(), result.get(), true, false);
  TZQBColumns* columns = result->Columns();
  ASSERT_EQ(columns->Count(), 5);
  const char* names[] = {"__RowID", "c", "c1", "amount", "COUNT of ALL"};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(U8(columns->GetColumn(i)->Name()), names[i]);
  EXPECT_EQ(columns->GetColumn(1)->DataType(), ZQB_DT_CHAR);
  EXPECT_EQ(columns->GetColumn(1)->Length(), 20);
  EXPECT_EQ(columns->GetColumn(3)->DataType(), ZQB_DT_DECIMAL);
  EXPECT_EQ(columns->GetColumn(3)->Scale(), 2);
  // Without origins asked for, none is set; with the primary key asked for,
  // a table without one gets the hidden "__PrimaryKey" on "__RowID".
  EXPECT_TRUE(columns->GetColumn(1)->Origin().empty());
  EXPECT_NE(result->Indexes()->FindByName(u"__PrimaryKey", false), nullptr);
  // The group index names result columns, not base columns: GROUP BY c, d becomes (c,amount)
  // because d was selected as amount.
  EXPECT_EQ(U8(HiddenIndexes(result.get())), "__GroupBy(c,amount), __PrimaryKey(__RowID)");
}

// A column of the session's own database has a short origin, t.a, while one from another database
// is spelled out with database, schema, table and column.
TEST(ResultLayout, ColumnsOfAnotherDatabaseNameItWithTheDefaultSchema) {
  TSchemaWorld w;
  TSchemaWorld other;
  // The map key is upper case although the statement writes Sales. The expected origin has the
  // mixed-case spelling, not that of the key.
  w.Catalog.Databases[u"SALES"] = &other.Catalog;
  // The statement finds the other database among the configuration's.
  auto* sales =
      static_cast<TZQBDatabaseContainer*>(w.Config.Databases()->GetNewObject(w.Config.AdminUser()));
  sales->SetName(u"Sales");
  w.Config.Databases()->Add(sales);
  // Compiled only after the other database is in both the catalogue's map and the configuration,
  // since validating Sales.t has to find it.
  TCompiledQuery query(w, u"SELECT x.c, t.a FROM Sales.t x, t");
  auto result = NewResultTable(w);
  w.Catalog.BuildResultTable(query.Tokens(), result.get(), false, true);
  EXPECT_EQ(U8(ColumnOrigins(result.get())), "Sales.Default.t.c,t.a");
}

// COUNT(*) over one table without a condition qualifies, and so do MIN and MAX of a column that
// leads an index: a has the primary key, c has "ic". MAX(d) fails for want of an index, and a
// condition or a second table rules COUNT(*) out.
TEST(ResultLayout, FunctionResultsAreCountStarAndIndexedMinOrMax) {
  const struct {
    const char* Query;
    bool Function;
  } cases[] = {
      {"SELECT COUNT(*) FROM t", true},
      {"SELECT MAX(c) FROM t", true},
      {"SELECT MIN(a) FROM t", true},
      {"SELECT MAX(d) FROM t", false},
      {"SELECT COUNT(c) FROM t", false},
      {"SELECT COUNT(*) FROM t WHERE EXISTS (SELECT k FROM u WHERE u.k = t.a)", false},
      {"SELECT COUNT(*) FROM t, u", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query);
    TSchemaWorld w;
    TCompiledQuery query(w, U16(c.Query));
    EXPECT_EQ(w.Catalog.ReturnsFunctionResult(query.Tokens()), c.Function);
    // Holds for the refused cases too: an aggregate without GROUP BY yields one row whether or not
    // it counts as a function result.
    EXPECT_TRUE(w.Catalog.ReturnsSingleRowResult(query.Tokens()));
  }
}

// Covers the classifications that the layout table leaves out: a query without a table, and the
// right-hand query of a UNION looked at by itself.
TEST(ResultLayout, NoTableParamsAndMergedInputAreToldApart) {
  TSchemaWorld w;
  TCompiledQuery plain(w, u"SELECT 1 + 2");
  EXPECT_TRUE(w.Catalog.ReturnsNoTableResult(plain.Tokens()));
  // Starts at 0, a valid index number, so the -1 expected below shows that a refusal resets the
  // variable.
  int32_t live = 0;
  EXPECT_FALSE(w.Catalog.ReturnsLiveResult(plain.Tokens(), live));
  EXPECT_EQ(live, -1);

  TCompiledQuery merged(w, u"SELECT a FROM t UNION SELECT k FROM u");
  // Argument 10 of the first query holds the query after UNION.
  TZQBExprToken* second = merged.Tokens()->Argument(10);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(w.Catalog.ReturnsMergedInputResult(merged.Tokens()));
  EXPECT_TRUE(w.Catalog.ReturnsMergedInputResult(second));
  // The second query has no DISTINCT of its own; it counts as distinct because UNION without ALL
  // removes duplicates.
  EXPECT_TRUE(w.Catalog.ReturnsDistinctResult(second));
  EXPECT_FALSE(w.Catalog.ReturnsParamsResult(merged.Tokens()));
}

// The first query below the root.
TZQBExprToken* FirstSubQuery(TZQBExprToken* Token, bool Root = true) {
  if (Token == nullptr) return nullptr;
  // Root is true just for the outermost call, so the statement's own query is passed over and the
  // search goes on beneath it.
  if (!Root && Token->TokenType == ttQUERY) return Token;
  // Depth first: the left and right operands are searched before the arguments, and the first hit
  // ends the search.
  for (TZQBExprToken* child : {Token->LeftToken(), Token->RightToken()})
    if (TZQBExprToken* found = FirstSubQuery(child, false)) return found;
  for (int32_t i = 0; i < Token->NumArguments(); ++i)
    if (TZQBExprToken* found = FirstSubQuery(Token->Argument(i), false)) return found;
  // No query below this token. The caller has to check for null before using the result.
  return nullptr;
}

// The outer statement is compiled whole and the classification is then asked of the inner query
// alone. The expression c || 'x' is no plain column, so no index can give its order.
TEST(ResultLayout, SubQueryOfInIsLiveOnlyWhenItSelectsAPlainColumn) {
  const struct {
    const char* Query;
    bool Live;
  } cases[] = {
      // The sub-query of IN is ordered by its column: live through "ic".
      {"SELECT k FROM u WHERE v IN (SELECT c FROM t)", true},
      {"SELECT k FROM u WHERE v NOT IN (SELECT c FROM t)", true},
      {"SELECT k FROM u WHERE v IN (SELECT c || 'x' FROM t)", false},
      // Ordered by v, which no index of u serves.
      {"SELECT a FROM t WHERE c IN (SELECT v FROM u)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Query);
    TSchemaWorld w;
    TCompiledQuery query(w, U16(c.Query));
    TZQBExprToken* sub = FirstSubQuery(query.Tokens());
    ASSERT_NE(sub, nullptr);
    int32_t live = -1;
    EXPECT_EQ(w.Catalog.ReturnsLiveResult(sub, live), c.Live);
  }
}

// A select list of Count columns c1 ... of the table "wide".
std::u16string WideQuery(int32_t Count) {
  std::string text = "SELECT DISTINCT ";
  // Count 3 gives "SELECT DISTINCT c1, c2, c3 FROM wide".
  for (int32_t i = 1; i <= Count; ++i) text += (i > 1 ? ", c" : "c") + std::to_string(i);
  return U16(text + " FROM wide");
}

// Tries the limit from both sides, 128 columns accepted and 129 refused, and then reaches the same
// limit through UNION instead of DISTINCT.
TEST(ResultLayout, DuplicateRemovalOverMoreThan128ColumnsIsRefusedAtTheSelectList) {
  TSchemaWorld w;
  TZQBBaseTable* wide = w.Catalog.AddTable(u"wide");
  // 130 columns, so that the query over 129 names existing columns and can fail for their number
  // alone.
  for (int32_t i = 1; i <= 130; ++i)
    TSchemaCatalog::AddColumn(wide, U16("c" + std::to_string(i)), ZQB_DT_INTEGER);

  TCompiledQuery fits(w, WideQuery(128));
  auto result = NewResultTable(w);
  w.Catalog.BuildResultTable(fits.Tokens(), result.get(), false, false);
  auto* distinct = static_cast<TZQBIndex*>(result->Indexes()->FindByName(u"__Distinct", false));
  ASSERT_NE(distinct, nullptr);
  // One index column for each selected column, exactly at the limit.
  EXPECT_EQ(distinct->IndexColumns()->Count(), 128);
  // The stored result's index pages grow to hold the widest key, in whole
  // default pages.
  EXPECT_GE(result->IndexPageSize(), distinct->IndexColumns()->RequiredPageSize());
  EXPECT_EQ(result->IndexPageSize() % 8192, 0);

  TCompiledQuery over(w, WideQuery(129));
  auto refused = NewResultTable(w);
  std::u16string message;
  // The statement compiles without trouble; the refusal comes when the result is laid out.
  EXPECT_EQ(ErrorCodeOf([&] { w.Catalog.BuildResultTable(over.Tokens(), refused.get(), false, false); },
                        &message),
            700);
  // "SELECT DISTINCT " is 16 characters long, so the select list starts at column 17. The message
  // also states the limit itself.
  EXPECT_NE(U8(message).find("at line 1 and column 17"), std::string::npos) << U8(message);
  EXPECT_NE(U8(message).find("(128)"), std::string::npos) << U8(message);

  // No DISTINCT is written here. UNION has to remove duplicates over the same 129 columns and so
  // needs the same index.
  std::string set = "SELECT c1";
  for (int32_t i = 2; i <= 129; ++i) set += ", c" + std::to_string(i);
  set += " FROM wide";
  TCompiledQuery unioned(w, U16(set + " UNION " + set));
  auto merged = NewResultTable(w);
  EXPECT_EQ(ErrorCodeOf([&] { w.Catalog.BuildResultTable(unioned.Tokens(), merged.get(), false, false); }),
            700);
}

// BuildLiveResultTable gives the columns the select list's names but takes description, length and
// origin from the base column, so the alias code still carries the description of c.
TEST(ResultLayout, LiveResultColumnsComeFromTheBaseTable) {
  TSchemaWorld w;
  w.T->Columns()->FindColumn(u"c", true)->SetDescription(u"Code");
  TCompiledQuery query(w, u"SELECT a, c AS code, a + 1 FROM t");
  int32_t live = -1;
  // Stops the test here if the query is not live, since the rest is about a live result.
  ASSERT_TRUE(w.Catalog.ReturnsLiveResult(query.Tokens(), live));
  auto result = NewResultTable(w);
  w.Catalog.BuildLiveResultTable(query.Tokens(), result.get());
  TZQBColumns* columns = result->Columns();
  ASSERT_EQ(columns->Count(), 4);
  EXPECT_EQ(U8(columns->GetColumn(2)->Name()), "code");
  EXPECT_EQ(U8(columns->GetColumn(2)->Description()), "Code");
  EXPECT_EQ(columns->GetColumn(2)->Length(), 20);
  EXPECT_EQ(U8(ColumnOrigins(result.get())), "t.a,t.c,?");
  // Unlike BuildResultTable, the live builder adds no hidden indexes to the result.
  EXPECT_EQ(result->Indexes()->Count(), 0);
}

// Adds a one-column constraint to Table. The new object belongs to this function until
// Constraints()->Add returns; if a step before that throws, it is deleted and the exception goes
// on to the caller.
void AddConstraint(TZQBBaseTable* Table, const std::u16string& Name, int32_t Type,
                   const std::u16string& Column) {
  auto* constraint = static_cast<TZQBConstraint*>(Table->Constraints()->GetNewObject());
  constraint->SetName(Name);
  constraint->SetConstraintType(Type);
  try {
    constraint->ConstraintColumns()->AddColumn(Table->Columns()->FindColumn(Column, true));
    Table->Constraints()->Add(constraint);
  } catch (...) {
    delete constraint;
    throw;
  }
}

// The flags must come out the same from both builders, and also through a view that renames c to
// code and is queried in another column order.
TEST(ResultLayout, OriginKeyAndUniqueComeFromTheTablesConstraints) {
  TSchemaWorld w;
  AddConstraint(w.T, u"PKA", ZQBConstraintPrimaryKey, u"a");
  AddConstraint(w.T, u"UC", ZQBConstraintUnique, u"c");
  w.Catalog.AddView(u"v", u"SELECT a, c AS code, d FROM t");
  // One letter for each column after "__RowID": K for a primary key column, U for a unique one, a
  // minus for neither. K is tested first and wins if both hold.
  auto flags = [](TZQBVirtualTable* Table) {
    std::string text;
    for (int32_t i = 1; i < Table->Columns()->Count(); ++i) {
      TZQBColumn* column = Table->Columns()->GetColumn(i);
      text += column->OriginKey() ? "K" : column->OriginUnique() ? "U" : "-";
    }
    return text;
  };
  for (const char* text : {"SELECT a, c, d FROM t", "SELECT d, code, a FROM v"}) {
    SCOPED_TRACE(text);
    TCompiledQuery query(w, U16(text));
    auto materialised = NewResultTable(w);
    w.Catalog.BuildResultTable(query.Tokens(), materialised.get(), false, true);
    auto live = NewResultTable(w);
    w.Catalog.BuildLiveResultTable(query.Tokens(), live.get());
    // text[7] is the first character after "SELECT ". It is 'a' for the table query, giving "KU-",
    // and 'd' for the view query, whose reversed order gives "-UK".
    const std::string expected = text[7] == 'a' ? "KU-" : "-UK";
    EXPECT_EQ(flags(materialised.get()), expected);
    EXPECT_EQ(flags(live.get()), expected);
  }
}

// Names, types, case rules and indexes are all compared, in their order, so moving a column or an
// index fails the test.
TEST(ResultLayout, UpdatesTableHasItsFixedLayout) {
  TSchemaWorld w;
  auto table = NewResultTable(w);
  w.Catalog.BuildUpdatesTable(table.get());
  const struct {
    const char* Name;
    int32_t DataType;
    int32_t SubType;
    int32_t Length;
    bool IgnoreCase;
  } expected[] = {
      {"__RowID", ZQB_DT_INTEGER, 0, 0, false},
      {"TableName", ZQB_DT_CHAR, 0, 40, true},
      {"UpdateType", ZQB_DT_CHAR, 0, 15, true},
      {"UpdateTimeStamp", ZQB_DT_TIMESTAMP, 0, 0, false},
      {"Manifest", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, true},
      {"KeyData", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, true},
      {"RowData", ZQB_DT_BLOB, ZQB_ST_CLOB, 0, true},
  };
  TZQBColumns* columns = table->Columns();
  ASSERT_EQ(columns->Count(), 7);
  for (int32_t i = 0; i < 7; ++i) {
    SCOPED_TRACE(expected[i].Name);
    TZQBColumn* column = columns->GetColumn(i);
    EXPECT_EQ(U8(column->Name()), expected[i].Name);
    EXPECT_EQ(column->DataType(), expected[i].DataType);
    EXPECT_EQ(column->SubType(), expected[i].SubType);
    // A 0 in the expected row means that the length is not compared.
    if (expected[i].Length != 0) {
      EXPECT_EQ(column->Length(), expected[i].Length);
    }
    EXPECT_EQ(column->IgnoreCase(), expected[i].IgnoreCase);
  }
  EXPECT_TRUE(columns->GetColumn(0)->Hidden());
  std::string indexes;
  for (int32_t i = 0; i < table->Indexes()->Count(); ++i) {
    TZQBIndex* index = table->Indexes()->GetIndex(i);
    indexes += U8(index->Name()) + ":" + std::to_string(index->IndexType()) + " ";
  }
  // Each entry is the index name, a colon, the index type and a blank. The primary key has type 1,
  // the three others 0.
  EXPECT_EQ(indexes, "__PrimaryKey:1 TableName:0 UpdateType:0 UpdateTimeStamp:0 ");
}

}  // namespace
}  // namespace zqbcatalogtest
