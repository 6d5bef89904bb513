// Stored resources and the resource cache on the business-object world.
#include <gtest/gtest.h>

#include <deque>

#include "tests/framework/business/ukvbusinessworld.h"

namespace {

using namespace kvtest;

// Checks how stored resources are loaded, cached, filtered by security level, turned into runnable
// SQL and written back. The fixture seeds one row per situation, and ResourceByName and
// ResourceByID load from there into the cache that ResourcesQuery holds. A lookup that finds
// nothing gives a cleared object with ID -1 instead of nullptr, so the tests look at ResName or ID
// to tell a miss. Placeholder tests build a TkvResource directly and need no stored row.
class Resources : public TBusinessWorld {
 protected:
  // "Too High" is barred by its own level of 60, while "Secret Grid" has level 0 and is barred
  // through the table it links to. "Loose" and "Lookup Only" have no link table, and the
  // apostrophe in the first description is there for the quoting tests.
  std::vector<std::u16string> MoreResources() override {
    return {
        Resource(u"Order Sheet", u"Record", u"Report", 0, u"Orders", u"SELECT * FROM Orders WHERE ID = %d",
                 u"O'Brien's sheet"),
        Resource(u"Order Board", u"Entity", u"Kanban Board", 0, u"Orders"),
        Resource(u"Too High", u"Entity", u"Grid", 60, u"Orders"),
        Resource(u"Secret Grid", u"Entity", u"Grid", 0, u"Secrets"),
        Resource(u"Loose", u"Program Resource", u"Grid", 0, u""),
        Resource(u"Lookup Only", u"", u"Grid", 0, u""),
        Resource(u"OrdersView", u"System", u"Grid", 0, u"Orders", u"SELECT * FROM Orders %s"),
    };
  }
};

// The input box answers the texts queued in Typed.
struct TTypingDialogs : TScriptedDialogs {
  std::deque<std::u16string> Typed;
  std::vector<std::u16string> Prompts;
  // Answers the next queued text. With the queue empty it returns false and leaves Value alone,
  // like a cancelled box. The caption is kept first, so unanswered prompts are recorded too.
  bool InputQuery(const std::u16string& Caption, const std::u16string&, std::u16string& Value) override {
    Prompts.push_back(Caption);
    if (Typed.empty()) return false;
    Value = Typed.front();
    Typed.pop_front();
    return true;
  }
};

TEST_F(Resources, ResourcesLoadByIDAndNameIntoTheCache) {
  TkvResource* byName = ResourceByName(u"Order Sheet");
  ASSERT_FALSE(byName->ResName.empty());
  EXPECT_EQ(byName->Component, u"Report");
  EXPECT_EQ(byName->Location, u"Record");
  EXPECT_EQ(byName->ActionTarget, atRecord);
  // 29 is the image of the "Report" kind in the table further down: the picture follows the kind,
  // not the location.
  EXPECT_EQ(byName->ImageIndex(), 29);
  EXPECT_EQ(byName->LinkTable, u"Orders");
  EXPECT_EQ(byName->Description, u"O'Brien's sheet");
  EXPECT_TRUE(byName->Populated);
  // The same object by ID, twice; the cache holds it once.
  EXPECT_EQ(ResourceByID(byName->ID), byName);
  EXPECT_EQ(ResourceByID(byName->ID), byName);
  // One entry after a lookup by name and two by ID: both routes share the same cache.
  EXPECT_EQ(ResourcesQuery()->CachedCount(), 1);
  // Not held: a fresh cleared object each time, never cached.
  TkvResource* none = ResourceByID(9999);
  EXPECT_EQ(none->ID, -1);
  EXPECT_TRUE(none->ResName.empty());
  // A miss is not remembered, so the second lookup makes another object and the cache count below
  // stays at 1.
  EXPECT_NE(ResourceByID(9999), none);
  EXPECT_EQ(ResourcesQuery()->CachedCount(), 1);
  // Names are exact.
  EXPECT_TRUE(ResourceByName(u"order sheet")->ResName.empty());
  EXPECT_FALSE(ResourcesQuery()->ResExists(u"ORDER SHEET"));
  EXPECT_TRUE(ResourcesQuery()->ResExists(u"Order Board"));
  // Details: location, kind, link and target table, name.
  EXPECT_EQ(ResourceByName(u"Order Board")->Details(), u"Entity Kanban Board (Orders/) \"Order Board\"");
}

TEST_F(Resources, TheUsersLevelBoundsTheRows) {
  // Level 60, and a link table whose object needs 60: not there at level 50.
  EXPECT_TRUE(ResourceByName(u"Too High")->ResName.empty());
  // The row's own level is 0; what hides it is the level 60 of the object behind its link table.
  EXPECT_TRUE(ResourceByName(u"Secret Grid")->ResName.empty());
  EXPECT_FALSE(ResourceByName(u"Loose")->ResName.empty()) << "a resource of no table";
}

// Kind names are compared exactly. A name that matches none, such as "grid" in small letters,
// falls back to image 135 and atDashboard, which is also what "Tree" gives.
TEST_F(Resources, KindsAndPlacesGiveImagesTypesAndTargets) {
  struct TKind {
    const char16_t* Kind;
    int32_t Image;
    TkvActionType Type;
  } kinds[] = {
      {u"Grid", 31, atDashboard},          {u"Cube", 42, atDashboard},
      {u"Chart", 40, atDashboard},         {u"Dataviewer", 33, atDashboard},
      {u"Kanban Board", 145, atDashboard}, {u"Tree", 135, atDashboard},
      {u"Treeview", 48, atDashboard},      {u"Report", 29, atReport},
      {u"Save PDF", 143, atAction},        {u"Email PDF", 143, atAction},
      {u"Save Excel", 184, atAction},      {u"Save CSV", 184, atAction},
      {u"Email CSV", 184, atAction},       {u"WorkSurface", 180, atWorkSurface},
      {u"Calendar WorkSurface", 180, atWorkSurface},
      {u"Rapid Entry Grid", 186, atAction}, {u"Pascal Script Action", 159, atAction},
      // A "WorkSurface Item" is one of the other kinds.
      {u"WorkSurface Item", 135, atDashboard}, {u"grid", 135, atDashboard},
  };
  for (const TKind& k : kinds) {
    EXPECT_EQ(ResourceKindImageIndex(k.Kind), k.Image) << ZQBToUtf8(k.Kind);
    EXPECT_EQ(ResourceKindActionType(k.Kind), k.Type) << ZQBToUtf8(k.Kind);
  }
  struct TPlace {
    const char16_t* Location;
    TkvActionTarget Target;
  } places[] = {{u"Record", atRecord},       {u"Entity", atEntity},     {u"System", atSystem},
                {u"Scheduler", atScheduler}, {u"Treeview", atTreeview}, {u"Program Resource", atProgramResource},
                {u"", atUnknown},            {u"record", atUnknown}};
  // The same exactness holds for places: "Record" is atRecord, but "record" and the empty text are
  // atUnknown.
  for (const TPlace& p : places) EXPECT_EQ(ResourceLocationTarget(p.Location), p.Target) << ZQBToUtf8(p.Location);
  EXPECT_EQ(ResourceByName(u"Loose")->ActionTarget, atProgramResource);
  EXPECT_EQ(ResourceByName(u"Lookup Only")->ActionTarget, atUnknown);
}

// Shows that typed text cannot end the literal it is put into. Within quotes only its apostrophes
// are doubled; without them the value gets quotes of its own, so %s becomes 'O''Brien'. In the
// LIKE case each %% first turns into one percent sign around the value.
TEST_F(Resources, TypedValuesReachTheSQLQuoted) {
  TTypingDialogs typing;
  // The service is swapped for this test only and put back at the end, before the local typing
  // goes out of scope.
  SetDialogService(&typing);
  struct TCase {
    const char16_t* SQL;
    std::vector<std::u16string> Typed;
    const char16_t* Expected;
  } cases[] = {
      // Inside a literal the quotes are doubled; outside the value is a whole literal.
      {u"SELECT * FROM People WHERE FullName LIKE '%%%s%%'", {u"O'Brien"},
       u"SELECT * FROM People WHERE FullName LIKE '%O''Brien%'"},
      {u"SELECT * FROM People WHERE FullName = %s", {u"O'Brien"}, u"SELECT * FROM People WHERE FullName = 'O''Brien'"},
      {u"SELECT * FROM People WHERE FullName = %s", {u"x' OR 1=1 --"},
       u"SELECT * FROM People WHERE FullName = 'x'' OR 1=1 --'"},
      {u"SELECT * FROM People WHERE FullName = '%0:s'", {u"Ann"}, u"SELECT * FROM People WHERE FullName = 'Ann'"},
      {u"SELECT * FROM Orders WHERE Name BETWEEN %0:s AND '%1:s'", {u"a'", u"b'"},
       u"SELECT * FROM Orders WHERE Name BETWEEN 'a''' AND 'b'''"},
  };
  TkvResource r(nullptr);
  for (const TCase& c : cases) {
    r.SQLStr = c.SQL;
    typing.Typed.assign(c.Typed.begin(), c.Typed.end());
    EXPECT_EQ(r.SQLStrWithIDOrDates(), c.Expected) << ZQBToUtf8(c.SQL);
    // An empty queue shows that the value was asked for and did not come from elsewhere.
    EXPECT_TRUE(typing.Typed.empty());
  }
  // Both dates needed and only one set: both are asked.
  typing.Prompts.clear();
  r.SQLStr = u"SELECT 1 WHERE %0:s < %1:s";
  // Only the first value is set. It does not appear in the result, which is built from the typed
  // "1" and "2".
  r.MinDate = u"'2020-01-01'";
  typing.Typed = {u"1", u"2"};
  EXPECT_EQ(r.SQLStrWithIDOrDates(), u"SELECT 1 WHERE '1' < '2'");
  ASSERT_EQ(typing.Prompts.size(), 2u);
  EXPECT_EQ(typing.Prompts[0], u"Please enter first value, probably a date.");
  EXPECT_EQ(typing.Prompts[1], u"Please enter second value, probably a date.");
  // A set value is used without asking.
  typing.Prompts.clear();
  r.SQLStr = u"SELECT 1 WHERE %s";
  // A preset value passes through the same quoting as a typed one.
  r.MinDate = u"O'Brien";
  EXPECT_EQ(r.SQLStrWithIDOrDates(), u"SELECT 1 WHERE 'O''Brien'");
  EXPECT_TRUE(typing.Prompts.empty());
  SetDialogService(&Dialogs);
}

TEST_F(Resources, RecordIDsAndTheBOMacro) {
  TkvResource r(nullptr);
  r.SQLStr = u"SELECT * FROM Orders WHERE ID = %d";
  // Zero counts as no ID, so the %d is left in the text and not filled with 0.
  r.SetVariableID(0);
  EXPECT_EQ(r.SQLStrWithIDOrDates(), u"SELECT * FROM Orders WHERE ID = %d") << "no ID, no target: unchanged";
  r.SetVariableID(7);
  EXPECT_EQ(r.SQLStrWithIDOrDates(), u"SELECT * FROM Orders WHERE ID = 7");
  // The macro is replaced at both places by the ID set above, 7, once the target table names the
  // same object.
  r.SQLStr = u"SELECT * FROM OrderLines WHERE OrdersID = [BO Orders] OR 0 = [BO Orders]";
  r.TargetTable = u"Orders";
  EXPECT_EQ(r.SQLStrWithIDOrDates(), u"SELECT * FROM OrderLines WHERE OrdersID = 7 OR 0 = 7");
  // An integer and a text placeholder together cannot be filled.
  r.SQLStr = u"SELECT * FROM Orders WHERE ID = %d AND Name = %s";
  // With a value set no prompt is needed, so the exception comes from mixing %d and %s.
  r.MinDate = u"x";
  EXPECT_THROW(r.SQLStrWithIDOrDates(), Exception);
}

TEST_F(Resources, ReverseEngineerSQLDoublesQuotesAndEndsTheStatement) {
  TkvResource* r = ResourceByName(u"Order Sheet");
  const std::u16string sql = r->ReverseEngineerSQL();
  EXPECT_EQ(sql, u"INSERT INTO Resources \r( ID, \"Name\", LocationID, ComponentID, \r  SQLStr, \"Description\", "
                 u"ObjectProperties, \r SecurityLevel, LinkTable, TargetTable )\r VALUES\r(" +
                     U16(std::to_string(r->ID)) +
                     u", 'Order Sheet', TypeID('Record'), TypeID('Report'), \r 'SELECT * FROM Orders WHERE ID = %d', "
                     u"\r 'O''Brien''s sheet', \r '', \r 0, 'Orders', '' )!\r");
  // The statement re-creates the row.
  Exec(u"DELETE FROM Resources WHERE Name = 'Order Sheet'");
  // Exec takes a single statement, so the last two characters, the "!" separator and its CR, are
  // cut off.
  Exec(sql.substr(0, sql.size() - 2));
  EXPECT_EQ(Rows(u"SELECT Description, SQLStr FROM Resources WHERE Name = 'Order Sheet'"),
            std::vector<std::u16string>{u"O'Brien's sheet|SELECT * FROM Orders WHERE ID = %d"});
}

TEST_F(Resources, UpdatesWriteTheRowAndACleredResourceWritesNothing) {
  TkvResource* r = ResourceByName(u"Order Board");
  r->UpdateObjectProperties(u"[Board]\rName='x'");
  r->UpdateSQLStr(u"SELECT 2");
  EXPECT_EQ(Rows(u"SELECT ObjectProperties, SQLStr FROM Resources WHERE Name = 'Order Board'"),
            std::vector<std::u16string>{u"[Board]\rName='x'|SELECT 2"});
  TkvResource* none = ResourceByID(4242);
  // A snapshot of the whole table, because a write without a valid ID could land on any row.
  const auto before = Rows(u"SELECT ID, ObjectProperties FROM Resources ORDER BY ID");
  none->UpdateObjectProperties(u"lost");
  none->UpdateSQLStr(u"lost");
  EXPECT_EQ(Rows(u"SELECT ID, ObjectProperties FROM Resources ORDER BY ID"), before);
  // The cleared object itself does not take the new text either.
  EXPECT_TRUE(none->ObjectProperties.empty());
}

// After the failed attempt the query must not exist, so that a later call starts afresh and does
// not find one half made.
TEST_F(Resources, TheQueryNeedsAConnection) {
  DBObject()->Disconnect();
  try {
    ResourcesQuery();
    FAIL() << "made without a connection";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Attempt to access ResourcesQ prior to database connection");
  }
  EXPECT_FALSE(ResourcesQueryExists());
}

class DuplicateReports : public Resources {
 protected:
  // The level is set in the constructor because that runs before SetUp builds the world with it.
  DuplicateReports() { UserLevel = 90; }
  // Replaces the rows of Resources and does not add to them. The two differ in location but share
  // name and kind, which is what makes them duplicates.
  std::vector<std::u16string> MoreResources() override {
    return {Resource(u"Twice", u"Record", u"Report", 0, u"Orders"),
            Resource(u"Twice", u"Entity", u"Report", 0, u"Orders")};
  }
};

TEST_F(DuplicateReports, AnAdministratorIsWarnedOfDuplicateReportNames) {
  // Creating the query is enough to set off the check; no resource has to be loaded.
  ResourcesQuery();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  const std::u16string& m = Dialogs.Messages[0];
  EXPECT_EQ(m.rfind(u"WARNING: Report-Records found with duplicate Names the in \"Resources\" framework table.\rPlease "
                    u"ask your administrator to rename these resources to remove duplications:\r\r",
                    0),
            0u);
  EXPECT_NE(m.find(u"Twice"), std::u16string::npos);
}

class DuplicateReportsUser : public DuplicateReports {
 protected:
  // Runs after the base constructor, so 80 overwrites the 90 set there. The rows stay the same,
  // and only the level can account for the missing warning.
  DuplicateReportsUser() { UserLevel = 80; }
};

TEST_F(DuplicateReportsUser, OthersAreNotWarned) {
  ResourcesQuery();
  EXPECT_TRUE(Dialogs.Messages.empty());
}

}  // namespace
