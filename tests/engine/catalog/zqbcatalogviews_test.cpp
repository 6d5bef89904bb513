// Views: columns and updateability derived from the compiled query, the
// stored query text, indexes on views (refused on updateable ones, kept
// across a rebuild while their columns remain), renames, SQL texts, record
// form, comparison texts, privileges and the system tables of views.
#include <gtest/gtest.h>

#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbschemaworld.h"

namespace zqbcatalogtest {
namespace {

// A view whose stored text is the builder's text of its compiled query, as
// CREATE VIEW stores it.
TZQBView* AddNormalizedView(TSchemaWorld& W, const std::u16string& Name, const std::u16string& Query) {
  // The tests compare exact text, so the query must go through Normalize first: "select a, c from
  // t" is stored with upper-case keywords, an explicit ALL, quoted names and an alias for each
  // column. The pointer belongs to the catalogue; callers use it without deleting it.
  TZQBView* view = W.Catalog.AddView(Name, Query);
  view->Definition()->Normalize();
  return view;
}

// Joins the names with commas in column order, giving an empty string for no columns. The system
// column is included, so an expected list for a view starts with "__RowID".
std::string ColumnNames(TZQBVirtualTable* Table) {
  std::string names;
  for (int32_t i = 0; i < Table->Columns()->Count(); ++i)
    names += (i > 0 ? "," : "") + U8(Table->Columns()->GetColumn(i)->Name());
  return names;
}

// Selecting plain columns of one table gives a view whose rows lead back to that table.
// CheckIndexable then raises 902, while the view in the next test passes with code 0.
TEST(View, LiveQueryMakesAnUpdateableViewThatRefusesIndexes) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"v", u"select a, c from t");
  EXPECT_TRUE(view->Updateable());
  EXPECT_EQ(ColumnNames(view), "__RowID,a,c");
  // The origins leave out "__RowID", so two entries here stand against three column names above.
  EXPECT_EQ(U8(ColumnOrigins(view)), "t.a,t.c");
  EXPECT_EQ(U8(view->Definition()->Expression()), "SELECT ALL \"a\" AS \"a\", \"c\" AS \"c\" FROM \"t\"");
  EXPECT_EQ(U8(view->GetTypeName()), "view");
  EXPECT_EQ(U8(view->Definition()->TypeName()), "v view");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { view->CheckIndexable(); }, &message), 902);
  EXPECT_EQ(U8(message),
            "An error occurred with the view v (You cannot create an index on an updateable view)");
}

TEST(View, MaterialisedQueryMakesAViewThatTakesIndexes) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"g", u"SELECT c, COUNT(*) AS n FROM t GROUP BY c");
  EXPECT_FALSE(view->Updateable());
  EXPECT_EQ(ColumnNames(view), "__RowID,c,n");
  // COUNT(*) comes from no table column and is shown with "?" as its origin.
  EXPECT_EQ(U8(ColumnOrigins(view)), "t.c,?");
  // Grouping leaves one hidden index on the view already, which is why the count below is 2 after
  // a single AddIndex.
  EXPECT_EQ(U8(HiddenIndexes(view)), "__GroupBy(c)");
  EXPECT_EQ(ErrorCodeOf([&] { view->CheckIndexable(); }), 0);
  TSchemaCatalog::AddIndex(view, u"gi", ZQBIndexPlain, {{u"c", true}});
  EXPECT_EQ(view->Indexes()->Count(), 2);
}

TEST(View, ReferencesListTheTablesTheQueryNames) {
  TSchemaWorld w;
  // One table is written with its schema and the other without; both must resolve to the table
  // objects themselves, listed in the order of the FROM clause.
  TZQBView* view = AddNormalizedView(w, u"j", u"SELECT t.a, u.v FROM Default.t, u WHERE t.a = u.k");
  ASSERT_EQ(view->ReferencedTables()->Count(), 2);
  EXPECT_EQ(view->ReferencedTables()->Object(0), w.T);
  EXPECT_EQ(view->ReferencedTables()->Object(1), w.U);
  view->Decompile();
  EXPECT_EQ(view->ReferencedTables()->Count(), 0);
}

TEST(View, ResultOfTheViewsQueryTakesTheViewsOwnIndexes) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"g", u"SELECT c, COUNT(*) AS n FROM t GROUP BY c");
  // The flag beside each column name asks for descending order: n descends, c ascends.
  TZQBIndex* own = TSchemaCatalog::AddIndex(view, u"gi", ZQBIndexPlain, {{u"n", true}, {u"c", false}});
  // Sets one more bit in the index column's collation than the view's column supplies. The
  // comparison at the end can then tell a collation copied from the index from one taken afresh
  // from the result's column.
  own->IndexColumns()->GetIndexColumn(1)->SetCollation(view->Columns()->FindColumn(u"c", true)->Collation() |
                                                       (1 << 20));
  auto result = NewResultTable(w);
  w.Catalog.BuildResultTable(view->Definition()->Tokens(), result.get(), false, false);
  // The result may already carry indexes of its own from the query, so the copied one is looked
  // for at the position after them rather than at 0.
  const int32_t before = result->Indexes()->Count();
  view->CreateResultTableIndexes(result.get());
  ASSERT_EQ(result->Indexes()->Count(), before + 1);
  TZQBIndex* index = result->Indexes()->GetIndex(before);
  EXPECT_EQ(U8(index->Name()), "gi");
  EXPECT_FALSE(index->Hidden());
  ASSERT_EQ(index->IndexColumns()->Count(), 2);
  // The copied index must point at the result's own column n, found by name, and not at the view's
  // column that the original index uses.
  EXPECT_EQ(index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn(),
            result->Columns()->FindColumn(u"n", true));
  EXPECT_TRUE(index->IndexColumns()->GetIndexColumn(0)->Descending());
  EXPECT_EQ(index->IndexColumns()->GetIndexColumn(1)->Collation(),
            own->IndexColumns()->GetIndexColumn(1)->Collation());
  // The result's index pages must be large enough for the added key, so copying an index has to
  // take the page size into account as well.
  EXPECT_TRUE(result->IndexPageSize() >= index->IndexColumns()->RequiredPageSize());
}

TEST(View, RecompilingAnUnchangedResultKeepsColumnsAndIndexes) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"g", u"SELECT c, COUNT(*) AS n FROM t GROUP BY c");
  TZQBIndex* index = TSchemaCatalog::AddIndex(view, u"gi", ZQBIndexPlain, {{u"c", false}});
  // Position 1 is c, after "__RowID". The index added above is likewise at position 1, after the
  // hidden one for the grouping.
  TZQBColumn* column = view->Columns()->GetColumn(1);
  // Setting up the view and its index may have marked the catalogue as modified. Clearing the flag
  // here means that only the recompile can set it again.
  w.Catalog.SetModified(false);
  view->Decompile();
  view->Compile();
  // Comparing pointers, not names, shows that the same column and index objects survive when the
  // recompiled result has the same shape. Code holding such pointers relies on this.
  EXPECT_EQ(view->Columns()->GetColumn(1), column);
  EXPECT_EQ(view->Indexes()->GetIndex(1), index);
  EXPECT_FALSE(w.Catalog.Modified());
}

TEST(View, RebuildKeepsTheIndexesWhoseColumnsRemain) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"g", u"SELECT c, d, COUNT(*) AS n FROM t GROUP BY c, d");
  // Keeps the ID as a number and not the index pointer, because a rebuild may replace the index
  // object; the ID is what has to stay the same.
  const int32_t keptID = TSchemaCatalog::AddIndex(view, u"byc", ZQBIndexPlain, {{u"c", true}})->ID();
  TSchemaCatalog::AddIndex(view, u"byd", ZQBIndexPlain, {{u"d", false}});

  // The table's column grows: the view's result type changes, so its layout
  // is rebuilt; both indexes still find their columns, and the catalogue
  // need not be written for the rebuild alone.
  w.T->Columns()->FindColumn(u"c", true)->SetLength(30);
  // Cleared after the length change, which is a change of its own, so the check below speaks for
  // the rebuild alone.
  w.Catalog.SetModified(false);
  view->Decompile();
  view->Compile();
  EXPECT_EQ(view->Columns()->FindColumn(u"c", true)->Length(), 30);
  ASSERT_NE(view->Indexes()->FindByName(u"byc", false), nullptr);
  // Looked up again by name after the rebuild. The index must keep its ID and descending order,
  // and its source column must be the view's present column c, not one from the old layout.
  auto* byc = static_cast<TZQBIndex*>(view->Indexes()->FindByName(u"byc", false));
  EXPECT_EQ(byc->ID(), keptID);
  EXPECT_TRUE(byc->IndexColumns()->GetIndexColumn(0)->Descending());
  EXPECT_EQ(byc->IndexColumns()->GetIndexColumn(0)->GetSourceColumn(),
            view->Columns()->FindColumn(u"c", true));
  EXPECT_NE(view->Indexes()->FindByName(u"byd", false), nullptr);
  EXPECT_FALSE(w.Catalog.Modified());

  // The query no longer selects d: its index is lost, which the catalogue
  // must write.
  view->Definition()->SetExpression(u"SELECT c, COUNT(*) AS n FROM t GROUP BY c");
  // Cleared after the new expression is set, so the flag expected below can come only from Compile
  // dropping an index.
  w.Catalog.SetModified(false);
  view->Compile();
  EXPECT_EQ(ColumnNames(view), "__RowID,c,n");
  EXPECT_NE(view->Indexes()->FindByName(u"byc", false), nullptr);
  EXPECT_EQ(view->Indexes()->FindByName(u"byd", false), nullptr);
  EXPECT_TRUE(w.Catalog.Modified());
}

// Ordering by d makes the view non-updateable, so it accepts an index. Ordering by c can be served
// by the index "ic" of t, which makes the view updateable, and such a view may not keep indexes.
TEST(View, ViewThatBecomesLiveLosesItsIndexes) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"g", u"SELECT c FROM t ORDER BY d");
  ASSERT_FALSE(view->Updateable());
  TSchemaCatalog::AddIndex(view, u"byc", ZQBIndexPlain, {{u"c", false}});
  view->Definition()->SetExpression(u"SELECT c FROM t ORDER BY c");
  w.Catalog.SetModified(false);
  view->Compile();
  EXPECT_TRUE(view->Updateable());
  EXPECT_EQ(view->Indexes()->FindByName(u"byc", false), nullptr);
  // Losing an index is a change to stored structure, so the catalogue has to be written although
  // the view's selected column is the same.
  EXPECT_TRUE(w.Catalog.Modified());
}

TEST(View, QueryOverAnUpdateableViewIsLiveThroughTheTablesIndex) {
  TSchemaWorld w;
  AddNormalizedView(w, u"v", u"SELECT a, c AS code FROM t");
  TCompiledQuery query(w, u"SELECT code FROM v ORDER BY code");
  // ReturnsLiveResult reports the serving index through this variable. It starts at -1, so the 1
  // expected below must have been set by the call.
  int32_t live = -1;
  EXPECT_TRUE(w.Catalog.ReturnsLiveResult(query.Tokens(), live));
  EXPECT_EQ(live, 1);  // "ic" of t
  // With true the search goes on through the updateable view to the table beneath it; with false
  // it stops at the view that the query names.
  EXPECT_EQ(w.Catalog.GetQueryBaseTable(query.Tokens(), true), w.T);
  EXPECT_EQ(U8(w.Catalog.GetQueryBaseTable(query.Tokens(), false)->Name()), "v");

  // The same column in descending order is not served by that index, so the result is no longer
  // live.
  TCompiledQuery descending(w, u"SELECT code FROM v ORDER BY code DESC");
  EXPECT_FALSE(w.Catalog.ReturnsLiveResult(descending.Tokens(), live));
}

TEST(View, OriginPositionsNumberTheComputedColumnsAfterTheTables) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"v", u"SELECT a, a + 1 AS b, c, d * 2 AS e FROM t");
  ASSERT_TRUE(view->Updateable());
  // t has four columns (with "__RowID"): the computed ones come after them.
  EXPECT_EQ(view->Columns()->FindColumn(u"a", true)->OriginPosition(), 0);
  // b is the first computed column and takes 4, e is the second and takes 5. The plain column c
  // stands between them in the query but uses up no number.
  EXPECT_EQ(view->Columns()->FindColumn(u"b", true)->OriginPosition(), 4);
  EXPECT_EQ(view->Columns()->FindColumn(u"e", true)->OriginPosition(), 5);
}

TEST(View, RenamingANamedTableRewritesTheStoredQuery) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"v", u"SELECT a, c FROM t");
  w.Catalog.SetModified(false);
  // The query does not name u, so neither the text nor the modified flag may change.
  view->ReferenceRenamed(w.U, u"u2");
  EXPECT_EQ(U8(view->Definition()->Expression()), "SELECT ALL \"a\" AS \"a\", \"c\" AS \"c\" FROM \"t\"");
  EXPECT_FALSE(w.Catalog.Modified());
  // The new name contains a space and is written in quotes. Only the FROM clause changes, because
  // the columns are not qualified by the table name.
  view->ReferenceRenamed(w.T, u"T Two");
  EXPECT_EQ(U8(view->Definition()->Expression()), "SELECT ALL \"a\" AS \"a\", \"c\" AS \"c\" FROM \"T Two\"");
  EXPECT_TRUE(w.Catalog.Modified());
}

TEST(View, ATableAViewNamesCannotBeDroppedAndItsRenameReachesTheView) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"v", u"SELECT a, c FROM t");
  std::u16string message;
  // Dropping t would leave the view's query without its table, so the check raises 201. For u,
  // which no view names, the same check passes.
  EXPECT_EQ(ErrorCodeOf([&] { w.T->CheckDependencies(u"drop"); }, &message), 201);
  EXPECT_NE(U8(message).find("v"), std::string::npos) << U8(message);
  EXPECT_EQ(ErrorCodeOf([&] { w.U->CheckDependencies(u"drop"); }), 0);
  // AlterDependencies passes the new name on to the views that name the table; it is called here
  // without SetName on the table itself.
  w.T->AlterDependencies(u"orders");
  EXPECT_EQ(U8(view->Definition()->Expression()),
            "SELECT ALL \"a\" AS \"a\", \"c\" AS \"c\" FROM \"orders\"");
}

TEST(View, ASecondRenameEditsTheNameTheFirstWrote) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"v", u"SELECT a, c FROM t WHERE c IN (SELECT c FROM t)");
  // Each round rewrites the dependents first, while the table still has its old name, and then
  // renames the table. The second round must find "orders" where the first put it, in both the
  // outer query and the sub-query, although the longer name has shifted the text after it.
  w.T->AlterDependencies(u"orders");
  w.T->SetName(u"orders");
  w.T->AlterDependencies(u"Old Orders");
  w.T->SetName(u"Old Orders");
  EXPECT_EQ(U8(view->Definition()->Expression()),
            "SELECT ALL \"a\" AS \"a\", \"c\" AS \"c\" FROM \"Old Orders\" WHERE \"c\" IN "
            "(SELECT ALL \"c\" AS \"c\" FROM \"Old Orders\" ORDER BY \"c\")");
  // Compiling looks the table up by the name in the text, so it succeeds only if the text and the
  // table's new name agree.
  view->Compile();
  EXPECT_TRUE(view->Definition()->Compiled());
}

TEST(View, RendersCreateAndDropText) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"Sales", u"SELECT a FROM t");
  // With nothing else set, the text has no check option, description or attributes clause, but the
  // version is still written.
  EXPECT_EQ(U8(view->GetCreateSQL(true, false, false)),
            "CREATE VIEW \"Sales\" AS\r\nSELECT ALL \"a\" AS \"a\" FROM \"t\"\r\nVERSION 1.00");
  view->SetWithCheck(true);
  // The apostrophe has to be doubled inside the SQL string, and the two trailing blanks are
  // trimmed.
  view->SetDescription(u"It's a view  ");
  // The version is stored as a whole number of ten-thousandths: 12500 / 10000 gives 1.25.
  view->SetUserVersion(12500);
  view->SetAttributes(u"x=1");
  EXPECT_EQ(U8(view->GetCreateSQL(true, false, false)),
            "CREATE VIEW \"Sales\" AS\r\nSELECT ALL \"a\" AS \"a\" FROM \"t\"\r\nWITH CHECK OPTION\r\n"
            "DESCRIPTION 'It''s a view'\r\nVERSION 1.25\r\nATTRIBUTES 'x=1'");
  EXPECT_EQ(U8(view->GetDropSQL(true, false)), "DROP VIEW \"Sales\"");
}

// Two separate catalogues are compared: the statements built on a view of w are those that would
// turn it into its counterpart in target.
TEST(View, ComparisonTextsOfTwoViews) {
  TSchemaWorld w;
  TSchemaWorld target;
  TZQBView* mine = AddNormalizedView(w, u"v", u"SELECT a FROM t");
  TZQBView* theirs = AddNormalizedView(target, u"v", u"SELECT c, COUNT(*) AS n FROM t GROUP BY c");
  TZQBIndex* index = TSchemaCatalog::AddIndex(theirs, u"vi", ZQBIndexPlain, {{u"c", false}});
  // The query differs and the other view has an index that this one lacks. The ALTER text is
  // therefore followed by the separator, a blank line and the CREATE text of that index.
  mine->BuildAlterSQL(ZQBDifferenceAltered, theirs, u';');
  EXPECT_EQ(U8(mine->GetAlterSQL()),
            "ALTER VIEW \"v\" AS\r\nSELECT ALL \"c\" AS \"c\", COUNT(*) AS \"n\" FROM \"t\" GROUP BY \"c\"" +
                std::string(";\r\n\r\n") + U8(index->GetCreateSQL(true, false, false)));

  TZQBView* same = AddNormalizedView(target, u"w", u"SELECT a FROM t");
  TZQBView* checked = AddNormalizedView(w, u"w", u"SELECT a FROM t");
  same->SetWithCheck(true);
  // The queries are equal and only the check option differs, yet the ALTER statement repeats the
  // whole query, since the option is a clause of it.
  checked->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  EXPECT_EQ(U8(checked->GetAlterSQL()),
            "ALTER VIEW \"w\" AS\r\nSELECT ALL \"a\" AS \"a\" FROM \"t\"\r\nWITH CHECK OPTION");
  same->SetWithCheck(false);
  checked->SetWithCheck(true);
  // The opposite difference has to be spelled out as WITHOUT CHECK OPTION, because leaving the
  // clause out would not say that the option is to be removed.
  checked->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  EXPECT_EQ(U8(checked->GetAlterSQL()),
            "ALTER VIEW \"w\" AS\r\nSELECT ALL \"a\" AS \"a\" FROM \"t\"\r\nWITHOUT CHECK OPTION");
  checked->SetWithCheck(false);
  // With no difference left the text is empty, so each build replaces the text of the one before
  // instead of adding to it.
  checked->BuildAlterSQL(ZQBDifferenceAltered, same, u';');
  EXPECT_EQ(U8(checked->GetAlterSQL()), "");

  // A new or dropped view has no counterpart, so null is passed: the first gives the full CREATE
  // text, the second the DROP text.
  mine->BuildAlterSQL(ZQBDifferenceNew, nullptr, u';');
  EXPECT_EQ(U8(mine->GetAlterSQL()), U8(mine->GetCreateSQL(true, false, false)));
  mine->BuildAlterSQL(ZQBDifferenceDropped, nullptr, u';');
  EXPECT_EQ(U8(mine->GetAlterSQL()), "DROP VIEW \"v\"");
}

TEST(View, RecordEndsWithQueryCheckOptionAndUpdateable) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"v", u"SELECT a, c FROM t");
  view->SetWithCheck(true);
  const std::u16string text = view->Definition()->Expression();
  // The record ends with the query text, then the check option, then the updateable flag. Changing
  // this order would break the reading of stored records.
  const TBytes tail = TRecord().Str(text).Bool(true).Bool(true).Bytes();
  // The ending must be the same in the plain and the checksum form.
  for (bool crc : {false, true}) {
    SCOPED_TRACE(crc);
    const TBytes bytes = SavedBytes(*view, crc);
    ASSERT_GE(bytes.size(), tail.size());
    EXPECT_EQ(TBytes(bytes.end() - std::ptrdiff_t(tail.size()), bytes.end()), tail);
  }

  // The checksum form leaves out the lock slot (a place, not structure).
  const TBytes checksum = SavedBytes(*view, true);
  view->SetLockSlot(7);
  EXPECT_EQ(SavedBytes(*view, true), checksum);

  TSchemaWorld other;
  auto* loaded = static_cast<TZQBView*>(other.Catalog.Schema.Views()->GetNewObject());
  // GetNewObject makes a view without adding it to the collection, and the test never adds it, so
  // it has to be freed here.
  std::unique_ptr<TZQBView> owner(loaded);
  TZQBMemoryStream stream(1);
  FillStream(stream, SavedBytes(*view));
  // Loading into another catalogue shows that the record alone brings back the name, the query,
  // both flags and the columns.
  loaded->Load(stream);
  EXPECT_EQ(loaded->Definition()->Expression(), text);
  EXPECT_TRUE(loaded->WithCheck());
  EXPECT_TRUE(loaded->Updateable());
  EXPECT_EQ(ColumnNames(loaded), "__RowID,a,c");
  EXPECT_EQ(U8(loaded->Name()), "v");
}

TEST(View, PrivilegesOfAViewStopAtDrop) {
  TSchemaWorld w;
  TZQBView* view = AddNormalizedView(w, u"g", u"SELECT c, COUNT(*) AS n FROM t GROUP BY c");
  ASSERT_FALSE(view->Updateable());
  TZQBUser* system = w.Config.SystemUser();
  // The new view may have privileges from its creation, so the test counts only what the grant
  // adds.
  const int32_t before = view->Privileges()->Count();
  view->GrantRestrictedPrivileges(system, w.Config.PublicRole());
  EXPECT_EQ(view->Privileges()->Count() - before, 4);
  // The privilege numbers are consecutive: the restricted grant covers the four from select to
  // delete, and the full grant below goes on up to drop.
  for (int32_t n = ZQBPrivilegeSelect; n <= ZQBPrivilegeDelete; ++n)
    EXPECT_NE(view->FindPrivilege(w.Config.PublicRole(), n), nullptr) << n;
  view->GrantAllPrivileges(system, w.Config.AdminRole());
  for (int32_t n = ZQBPrivilegeSelect; n <= ZQBPrivilegeDrop; ++n)
    EXPECT_NE(view->FindPrivilege(w.Config.AdminRole(), n), nullptr) << n;
  // The number after drop must not be granted, even by the call that grants all privileges of a
  // view.
  EXPECT_EQ(view->FindPrivilege(w.Config.AdminRole(), ZQBPrivilegeDrop + 1), nullptr);
}

TEST(View, NameTakenByATableIsRefused) {
  TSchemaWorld w;
  std::u16string message;
  // Tables and views share one set of names, compared without regard to case: "T" collides with t,
  // and the message gives the existing table's spelling.
  EXPECT_EQ(ErrorCodeOf([&] { w.Catalog.AddView(u"T", u"SELECT a FROM t"); }, &message), 400);
  EXPECT_NE(U8(message).find("The table t already exists"), std::string::npos) << U8(message);
  // The refused view must not remain in the collection after the error.
  EXPECT_EQ(w.Catalog.Schema.Views()->Count(), 0);
}

TEST(DerivedTable, SubQueryOfAFromClauseLivesAsATemporaryViewWhileItsQueryDoes) {
  TSchemaWorld w;
  int32_t added = 0;
  int32_t removed = 0;
  w.Catalog.OnAddTemporaryView = [&](TZQBView*) { ++added; };
  w.Catalog.OnRemoveTemporaryView = [&](TZQBView*&) { ++removed; };
  TZQBTemporaryViews* views = w.Catalog.Schema.TemporaryViews();
  {
    // The derived table is called x in the query. That spelling is kept as the internal name,
    // while the view's own name gets a number, here "x1".
    TCompiledQuery query(w, u"SELECT x.a, x.code FROM (SELECT a, c AS code FROM t) x ORDER BY x.code");
    ASSERT_EQ(views->Count(), 1);
    TZQBView* derived = views->GetView(0);
    EXPECT_TRUE(derived->Temporary());
    EXPECT_EQ(U8(derived->Name()), "x1");
    EXPECT_EQ(U8(derived->InternalName()), "x");
    EXPECT_EQ(U8(derived->GetTypeName()), "derived table");
    EXPECT_TRUE(derived->Updateable());
    EXPECT_EQ(ColumnNames(derived), "__RowID,a,code");
    EXPECT_EQ(derived->ReferencedTables()->Count(), 0);
    EXPECT_FALSE(w.Catalog.Modified());
    // Served live from t through its index on c.
    int32_t live = -1;
    EXPECT_TRUE(w.Catalog.ReturnsLiveResult(query.Tokens(), live));
    EXPECT_EQ(live, 1);
    EXPECT_EQ(w.Catalog.GetQueryBaseTable(query.Tokens(), true), w.T);

    // The first query is still alive, so its view stays at position 0 and this one is added at
    // position 1.
    TCompiledQuery grouped(w, u"SELECT g.n FROM (SELECT c, COUNT(*) AS n FROM t GROUP BY c) g");
    ASSERT_EQ(views->Count(), 2);
    EXPECT_FALSE(views->GetView(1)->Updateable());
    // A grouped derived table cannot be followed down to t, so the search for the base table ends
    // at the derived view itself.
    EXPECT_EQ(w.Catalog.GetQueryBaseTable(grouped.Tokens(), true), views->GetView(1));
  }
  // Leaving the block destroys both queries and with them their temporary views, one removal for
  // each addition.
  EXPECT_EQ(views->Count(), 0);
  EXPECT_EQ(added, 2);
  EXPECT_EQ(removed, 2);
}

TEST(DerivedTable, TemporaryViewsNameTheirDuplicateByTheNameWritten) {
  TSchemaWorld w;
  TZQBTemporaryViews* views = w.Catalog.Schema.TemporaryViews();
  auto add = [&](const std::u16string& Name) {
    auto* view = static_cast<TZQBView*>(views->GetNewObject());
    view->SetTemporary(true);
    view->SetName(Name);
    view->SetInternalName(u"dt");
    // When Add throws, the collection has not taken the view, so it is deleted here before the
    // error goes on to ErrorCodeOf. After a successful Add the collection owns it.
    try {
      views->Add(view);
    } catch (...) {
      delete view;
      throw;
    }
    return view;
  };
  TZQBView* first = add(u"dt1");
  EXPECT_TRUE(first->Temporary());
  EXPECT_EQ(U8(first->GetTypeName()), "derived table");
  std::u16string message;
  // "DT1" matches "dt1" because case is ignored. The message says dt, the internal name, since
  // that is the name a user wrote in the query.
  EXPECT_EQ(ErrorCodeOf([&] { add(u"DT1"); }, &message), 400);
  EXPECT_EQ(U8(message), "The derived table dt already exists");
  // A temporary view may not take the name of an existing table either.
  EXPECT_EQ(ErrorCodeOf([&] { add(u"u"); }), 400);
  EXPECT_FALSE(w.Catalog.Modified());
}

// One system table to check. Columns lists name, data type number and length, separated by colons,
// with length 0 for types other than character; Indexes lists the index names in order.
struct TSystemTableCase {
  std::function<std::unique_ptr<TZQBConfigObjects>(TSchemaWorld&)> Make;
  const char* Name;
  const char* Columns;
  const char* Indexes;
};

TEST(View, SystemTablesOfViews) {
  using P = std::unique_ptr<TZQBConfigObjects>;
  const TSystemTableCase cases[] = {
      {[](TSchemaWorld& W) -> P { return std::make_unique<TZQBViews>(&W.Config, &W.Catalog); },
       "Views",
       "Name:1:40,Description:3:0,Attributes:3:0,Version:9:0,Definition:3:0,Updateable:4:0,"
       "WithCheck:4:0,CreateSQL:3:0,DropSQL:3:0",
       "Name"},
      {[](TSchemaWorld& W) -> P {
         return std::make_unique<TZQBTemporaryViews>(&W.Config, &W.Catalog);
       },
       "TemporaryViews", "Name:1:40,Description:3:0,Definition:3:0,Updateable:4:0", "Name"},
      {[](TSchemaWorld& W) -> P { return std::make_unique<TZQBViewColumns>(&W.Config, &W.Catalog); },
       "ViewColumns",
       "ViewName:1:40,Name:1:40,Origin:1:120,Type:1:30,Collation:1:40,Length:6:0,Precision:6:0,"
       "Scale:6:0,OrdinalPos:6:0",
       "ViewName,Name"},
      {[](TSchemaWorld& W) -> P { return std::make_unique<TZQBViewIndexes>(&W.Config, &W.Catalog); },
       "ViewIndexes",
       "ViewName:1:40,Name:1:40,Description:3:0,Type:1:15,CreateSQL:3:0,DropSQL:3:0",
       "ViewName,Name"},
      {[](TSchemaWorld& W) -> P {
         return std::make_unique<TZQBViewIndexColumns>(&W.Config, &W.Catalog);
       },
       "ViewIndexColumns",
       "ViewName:1:40,IndexName:1:40,ColumnName:1:40,Descending:4:0,Collation:1:40,OrdinalPos:6:0",
       "ViewName,IndexName,ColumnName"},
      {[](TSchemaWorld& W) -> P { return std::make_unique<TZQBViewPrivileges>(&W.Config); },
       "ViewPrivileges", "Name:1:40,Privilege:1:15,GrantedTo:1:40,GrantedBy:1:40",
       "Name,GrantedTo"},
  };
  for (const TSystemTableCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A fresh world for each case, declared before the collection so that it outlives the object
    // built on its configuration and catalogue.
    TSchemaWorld w;
    P collection = c.Make(w);
    EXPECT_EQ(U8(collection->GetTableName()), c.Name);
    auto table = NewResultTable(w);
    table->CreateSystemColumns();
    collection->BuildTable(&w.Catalog, table.get());
    std::string columns;
    // Starts at 1 to skip the system column at position 0, which the expected lists do not
    // mention.
    for (int32_t i = 1; i < table->Columns()->Count(); ++i) {
      TZQBColumn* column = table->Columns()->GetColumn(i);
      columns += (i > 1 ? "," : "") + U8(column->Name()) + ":" + std::to_string(column->DataType()) +
                 ":" + std::to_string(column->DataType() == ZQB_DT_CHAR ? column->Length() : 0);
      if (column->DataType() == ZQB_DT_CHAR) {
        // Character columns of system tables must ignore case, as the names stored in them do when
        // they are looked up.
        EXPECT_TRUE(column->IgnoreCase()) << U8(column->Name());
      }
    }
    EXPECT_EQ(columns, c.Columns);
    std::string indexes;
    for (int32_t i = 0; i < table->Indexes()->Count(); ++i) {
      TZQBIndex* index = table->Indexes()->GetIndex(i);
      EXPECT_EQ(index->IndexType(), ZQBIndexPlain);
      // Each index covers a single column and bears its name. "ViewName,Name" therefore means two
      // separate indexes, not one index on two columns.
      ASSERT_EQ(index->IndexColumns()->Count(), 1);
      EXPECT_EQ(index->IndexColumns()->GetIndexColumn(0)->GetSourceColumn()->Name(), index->Name());
      indexes += (i > 0 ? "," : "") + U8(index->Name());
    }
    EXPECT_EQ(indexes, c.Indexes);
    EXPECT_EQ(table->BlobBlockSize(), 128);
    EXPECT_EQ(table->MaxRowBufferSize(), 4096);
    EXPECT_EQ(table->MaxIndexBufferSize(), 8192);
    EXPECT_EQ(table->MaxBlobBufferSize(), 4096);
  }
}

TEST(View, ARenamedTableIsRenamedWhereItQualifiesAColumn) {
  // A null Expected marks the case in which only parts of the text are checked instead of the
  // whole.
  struct TCase {
    const char16_t* Query;
    const char* Expected;
  };
  const TCase cases[] = {
      {u"SELECT t.a, c FROM t WHERE t.a > 1",
       "SELECT ALL \"orders\".\"a\" AS \"a\", \"c\" AS \"c\" FROM \"orders\" WHERE \"orders\".\"a\" > 1"},
      // A correlation name of that spelling keeps every qualifier.
      {u"SELECT t.k FROM u AS t WHERE EXISTS (SELECT c FROM t)", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(U8(c.Query));
    TSchemaWorld w;
    TZQBView* view = AddNormalizedView(w, u"v", c.Query);
    const std::string before = U8(view->Definition()->Expression());
    w.T->AlterDependencies(u"orders");
    const std::string after = U8(view->Definition()->Expression());
    if (c.Expected != nullptr) {
      EXPECT_EQ(after, c.Expected);
    } else {
      // Here t.k belongs to u under the correlation name t, so it must stay as it is, while the
      // real table t in the sub-query's FROM clause is renamed.
      EXPECT_NE(after.find("\"t\".\"k\""), std::string::npos) << after;
      EXPECT_NE(after.find("FROM \"orders\""), std::string::npos) << after;
    }
    // The table takes its new name only after the views were rewritten; the compile then proves
    // that the edited qualifiers still resolve.
    w.T->SetName(u"orders");
    view->Compile();
    EXPECT_TRUE(view->Definition()->Compiled()) << before;
  }
}

}  // namespace
}  // namespace zqbcatalogtest
