// The Status and Types caches over their framework tables: pick lists
// filtered from the open query, lookups by name and ID, the full lists that
// ignore the filter, colours, refresh, the duplicate warning and the rows
// rebuilt as insert statements.
#include "framework/data/uStatus.h"

#include <gtest/gtest.h>

#include "framework/data/uTypes.h"
#include "tests/framework/data/ukvframeworkworld.h"

namespace {

// Flattens a pick list to "text=ID" strings in list order, so one vector comparison checks the
// order, the texts and the IDs together: the Open row of Jobs becomes "Jobs: Open=1".
std::vector<std::u16string> IDStoreEntries(const TkvIDStore* S) {
  std::vector<std::u16string> e;
  for (int32_t i = 0; i < S->Count(); ++i) e.push_back(S->Strings(i) + u"=" + kvtest::U16(std::to_string(S->GetID(i))));
  return e;
}

// Replaces the world's Status and Types tables with small ones whose rows the tests know by ID.
class TStatusTest : public kvtest::TFrameworkWorldTest {
 protected:
  // Extra() reads this when it builds the statements, so a derived fixture has to set it in its
  // constructor, which GoogleTest runs before SetUp.
  bool WithColor = true;
  // IDs follow the order of the inserts. Status: 1 Open, 2 Closed, 3 New (the only one of Orders),
  // 4 Gone (the only one not current). Types: 1 Mobile, 2 Home, 3 Urgent. Only Open is given a
  // colour, 255. A row inserted between these shifts the IDs the tests expect.
  std::vector<std::u16string> Extra() override {
    const std::u16string id = kvtest::FirstIDOne();
    return {
        u"DROP TABLE Status",
        u"CREATE TABLE Status (" + id + u", LogicalOrder INTEGER, Name VARCHAR(40), LinkTable VARCHAR(40), FullName "
            u"VARCHAR(60), Current BOOLEAN" + (WithColor ? u", Color INTEGER" : u"") + u", PRIMARY KEY (ID))",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current" + std::u16string(WithColor ? u", Color" : u"") +
            u") VALUES (1, 'Open', 'Jobs', 'Jobs: Open', TRUE" + (WithColor ? u", 255" : u"") + u")",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current) VALUES (2, 'Closed', 'Jobs', 'Jobs: "
            u"Finished', TRUE)",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current) VALUES (1, 'New', 'Orders', 'Orders: "
            u"New', TRUE)",
        u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current) VALUES (9, 'Gone', 'Jobs', 'Jobs: "
            u"Gone', FALSE)",
        u"DROP TABLE Types",
        u"CREATE TABLE Types (" + id + u", Name VARCHAR(40), LinkTable VARCHAR(40), LinkField VARCHAR(40), Current "
            u"BOOLEAN, Color INTEGER, PRIMARY KEY (ID))",
        u"INSERT INTO Types (Name, LinkTable, LinkField, Current, Color) VALUES ('Mobile', 'Phones', 'TypeID', TRUE, 5)",
        u"INSERT INTO Types (Name, LinkTable, LinkField, Current, Color) VALUES ('Home', 'Phones', 'TypeID', TRUE, 6)",
        u"INSERT INTO Types (Name, LinkTable, LinkField, Current, Color) VALUES ('Urgent', 'Jobs', 'KindID', TRUE, 7)",
    };
  }
  // The two caches are released before the base class takes down the world they were read from,
  // and the next test builds its own.
  void TearDown() override {
    ReleaseStatusQuery();
    ReleaseTypesQuery();
    kvtest::TFrameworkWorldTest::TearDown();
  }
};

TEST_F(TStatusTest, PickListsAreFilteredFromTheOpenQuery) {
  // The blank entry with ID -1 heads the list. Row 2 precedes row 1 because "Jobs: Finished" sorts
  // before "Jobs: Open", although its LogicalOrder is higher; row 4 is left out as not current.
  EXPECT_EQ(IDStoreEntries(StatusListForTable(u"Jobs")),
            (std::vector<std::u16string>{u"     =-1", u"Jobs: Finished=2", u"Jobs: Open=1"}))
      << "current rows only, in FullName order";
  EXPECT_EQ(IDStoreEntries(StatusListForTable(u"People")), (std::vector<std::u16string>{u"     =-1"}));
  EXPECT_EQ(IDStoreEntries(StatusListForTable(u"O'Neil \"x\"")), (std::vector<std::u16string>{u"     =-1"}))
      << "a name with quote characters is a literal of the filter";
  // A miss still returns an item, never null here: callers have to look at Populated or at ID -1.
  // The filter in force is the one left by the last StatusListForTable call.
  TkvStatusItem* item = StatusQuery()->LocateID(3);
  EXPECT_FALSE(item->Populated) << "Orders is filtered out";
  EXPECT_EQ(item->ID, -1);
  EXPECT_EQ(item->Color, kStatusClearedColor);
  EXPECT_EQ(StatusQuery()->NameByID(3), u"Orders: New") << "the full list ignores the filter";
  StatusListForTable(u"Orders");
  item = StatusQuery()->LocateID(3);
  EXPECT_TRUE(item->Populated);
  // Row 3 was inserted without a colour, and its NULL reads as 0.
  EXPECT_EQ(item->Details(), u"3 New (links to \"Orders\") (color=\"0\")");
}

TEST_F(TStatusTest, LookupsByNameAndID) {
  TkvStatusQ* q = StatusQuery();
  // StatusIDByName compares the whole full name exactly and gives -1 for a miss, while LocateName
  // below accepts a beginning in any letter case.
  EXPECT_EQ(StatusIDByName(u"Jobs: Open"), 1);
  EXPECT_EQ(StatusIDByName(u"jobs: open"), -1) << "letter case counts";
  EXPECT_EQ(StatusIDByName(u"Jobs: Gone"), -1) << "not current";
  EXPECT_EQ(q->NameByID(77), u"");
  StatusListForTable(u"Jobs");
  // "clo" begins the Name "Closed". "jobs: fin" begins no Name, so the full name "Jobs: Finished"
  // decides; both lead to row 2.
  EXPECT_EQ(q->LocateName(u"clo")->ID, 2) << "the beginning of a name, in any case";
  EXPECT_EQ(q->LocateName(u"jobs: fin")->ID, 2) << "then the full name";
  EXPECT_EQ(q->LocateName(u"nothing")->ID, -1);
  // Three outcomes: ID 0 gives the default colour, a found row its own, and an unknown ID the
  // cleared colour.
  EXPECT_EQ(q->ColorByID(0), kStatusDefaultColor);
  EXPECT_EQ(q->ColorByID(1), 255);
  EXPECT_EQ(q->ColorByID(77), kStatusClearedColor);
  TkvStatusItem* item = q->LocateID(1);
  // Changed only in memory, to show that the rebuilt statement takes the item's present values and
  // doubles the quote: It's becomes 'It''s'.
  item->StatusName = u"It's";
  EXPECT_EQ(item->ReverseEngineerSQL(),
            u"INSERT INTO Status\r(ID, LogicalOrder, \"Name\", LinkTable, Color)\r VALUES \r(1, 1, 'It''s', 'Jobs', "
            u"255)\r!");
}

TEST_F(TStatusTest, RefreshFindsNewRowsButTheFullListStays) {
  StatusListForTable(u"Jobs");
  Exec(u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current) VALUES (3, 'Late', 'Jobs', 'Jobs: "
       u"Late', TRUE)");
  // Refresh reopens the filtered query, so LocateID sees row 5, the fifth insert. The full list
  // behind NameByID and StatusIDByName was read earlier and stays as it was.
  StatusQuery()->Refresh();
  EXPECT_EQ(StatusQuery()->LocateID(5)->StatusName, u"Late");
  EXPECT_EQ(StatusQuery()->NameByID(5), u"");
  EXPECT_EQ(StatusIDByName(u"Jobs: Late"), -1);
  // The blank entry and the three current rows of the fixture; "Jobs: Late" would have made it 5.
  EXPECT_EQ(StatusQuery()->StatusList->Count(), 4);
}

TEST_F(TStatusTest, DuplicateFullNamesWarnOnlyHighLevels) {
  Exec(u"INSERT INTO Status (LogicalOrder, Name, LinkTable, FullName, Current) VALUES (1, 'Open', 'Jobs', 'Jobs: "
       u"Open', TRUE)");
  // The duplicate check runs when the cache is built, so this call alone is enough to provoke a
  // warning.
  StatusQuery();
  EXPECT_TRUE(Dialogs.Messages.empty()) << "level 3";
  // Without the release the next StatusQuery() would return the existing cache and the check would
  // not run again.
  ReleaseStatusQuery();
  Exec(u"UPDATE People SET SecurityLevelID = 99 WHERE ID = 2");
  DBObject()->SetAuthorID(0);  // log on again, now at level 99
  // The queued answer for the log-on dialog that LogOn() is about to show.
  Dialogs.LogOns.push_back({u"Ada Smith", u"ada pw"});
  ASSERT_TRUE(DBObject()->LogOn());
  StatusQuery();
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  // rfind with position 0 matches only at the start of the message; the list of duplicates that
  // follows is checked separately.
  EXPECT_EQ(Dialogs.Messages[0].rfind(u"WARNING: StatusItem-Records found with duplicate Names the in \"Status\" "
                                      u"framework table.\rPlease ask your administrator to rename these resources to "
                                      u"remove duplications:\r\r",
                                      0),
            0u);
  EXPECT_NE(Dialogs.Messages[0].find(u"Jobs: Open"), std::u16string::npos) << kvtest::U8(Dialogs.Messages[0]);
}

TEST_F(TStatusTest, TypesPickListsLookupsAndMessages) {
  // Types are filtered by table and field together, and sorted by Name.
  EXPECT_EQ(IDStoreEntries(TypesListForTable(u"Phones", u"TypeID")),
            (std::vector<std::u16string>{u"     =-1", u"Home=2", u"Mobile=1"}));
  TkvTypesQ* q = TypesQuery();
  // TypesItem is shared by the lookups and holds the row last visited. Filling the list walked
  // Home and then Mobile, so it ends on ID 1.
  EXPECT_EQ(q->TypesItem->ID, 1) << "the walk leaves the last row in the item";
  EXPECT_EQ(TypeNameByID(3), u"Urgent");
  EXPECT_EQ(TypeIDByName(u"mobile"), -1);
  EXPECT_EQ(TypeIDByName(u"Mobile"), 1);
  // Unlike the Status lookups, a miss here returns null. A hit moves TypesItem, which the next
  // lines read as row 2.
  ASSERT_NE(q->LocateName(u"ho"), nullptr);
  EXPECT_EQ(q->TypesItem->Details(), u"2 Home (links to \"Phones\", \"TypeID\") (color=\"6\")");
  EXPECT_EQ(q->TypesItem->ReverseEngineerSQL(),
            u"INSERT INTO Types\r(ID, \"Name\", LinkTable, LinkField, Color)\r VALUES \r(2, 'Home', 'Phones', "
            u"'TypeID', 6)\r!");
  EXPECT_EQ(q->LocateID(3), nullptr) << "filtered out";
  EXPECT_EQ(q->LocateName(u"Urg"), nullptr);
  // Only the two failed Locate calls left a message; the failed TypeIDByName did not. The texts
  // differ in their spacing and are compared exactly.
  EXPECT_EQ(Dialogs.Messages,
            (std::vector<std::u16string>{
                u"Unable to find TypesID \"3\", please ensure this record is added to the \"Types\" data-table, as it "
                u"is needed in this system.",
                u"Unable to find TypesID \"Urg\", please ensure this record is added   to the \"Types\" data-table, as "
                u"it is needed in this system."}));
  q->ClearFilter();
  EXPECT_NE(q->LocateID(3), nullptr);
}

class TStatusWithoutColorTest : public TStatusTest {
 protected:
  // The base fixture's Extra() then leaves the Color column out of the Status table.
  TStatusWithoutColorTest() { WithColor = false; }
};

TEST_F(TStatusWithoutColorTest, EveryFoundStatusHasTheDefaultColour) {
  // IncludeColor follows from the columns the table has, so a database without Color still opens
  // and its found rows get the default colour.
  EXPECT_FALSE(StatusQuery()->IncludeColor);
  EXPECT_EQ(StatusQuery()->ColorByID(1), kStatusDefaultColor);
}

// A plain TEST without the world fixture: the guard has to raise before a database is touched.
TEST(TStatusQueries, NeedAConnectedDatabase) {
  DBConnected = false;
  try {
    StatusQuery();
    // Reached only if the call did not raise; FAIL() records that and leaves the test.
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Attempt to access StatusQ prior to database connection");
  }
  try {
    TypesQuery();
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), u"Attempt to access TypesQ prior to database connection");
  }
}

}  // namespace
