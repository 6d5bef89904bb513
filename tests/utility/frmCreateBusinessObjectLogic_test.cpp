// The new business-object script without a window: the whole script of a
// table with only its UID column, and for a table of option sets the parts
// they change (the table with its keys, the view and diary scripts, the
// searches and placeholder rows), written out as they must stand.
#include "utility/frmCreateBusinessObjectLogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

// A fixed date, so the scripts can be compared letter for letter on any day. The flags for the
// master update and the diary script stay at their default of false, and a test that wants one
// sets it on its own copy.
TkvBusinessObjectContext Today() {
  TkvBusinessObjectContext c;
  c.DateText = u"2026-12-19";
  c.DatabaseName = u"app";
  return c;
}

// The blanks after the date and at some line ends are part of the text. The header's length is
// also used below to check that the next statement begins exactly where it ends.
const std::u16string kHeader =
    u"--  Ulmex Create Business Object Auto-generated SQL script \r"
    u"--  Generated: 2026-12-19                             \r"
    u"-- NOTE: This script is not complete, some manual editing is required to replace\r"
    u"--       auto-added elements with your own code.\r"
    u"--       These auto-added elements may be surrounded by angle-brackets to indicate \r"
    u"--       that the developer needs to update them.\r"
    u"--       Also the developer may need to extend the \"ListScript\" and \"DisplayScript\"\r"
    u"--       of the BusinessObject, as these cannot easily be automatically created.\r"
    u"\r";

// DateCreated is switched off because it is on by default and would add a column and an index. The
// UID column, also a default, remains.
TEST(NewBusinessObjectScript, OnlyTheUIDColumnGivesTheWholeScript) {
  TkvBusinessObjectOptions o;
  o.Name = u"Contracts";
  o.DateCreated = false;
  // Statements end in "!". Text inside a literal has its quotes doubled, so INTERVAL ''1'' reads
  // as '1' once stored. The %d and %s are not filled in here; they stay in the stored scripts as
  // places for an ID and a condition.
  const std::u16string expected =
      kHeader +
      u"CREATE TABLE Contracts \r(\r  ID INTEGER DEFAULT UID() NOT NULL, \r\r  CONSTRAINT \"PK_Contracts\" PRIMARY KEY "
      u"(\"ID\")\r)!\r\r"
      u"--  OPTIONAL \"Publish\" call. REMOVE \"--\" IF YOUR DATABASE IS MULTI-SITE / REPLICATION-BASED. \r"
      u"--PUBLISH DATABASE \"app\" TABLES \"Contracts\"! \r\r"
      u"\r"
      u"INSERT INTO BusinessObjects \r (Name, BusObjType, AddNewButton, Color, Icon,\r  LinkToImages, LinkToComments, "
      u"\r  DisplayScript, ListScript, \r  ViewScript, DiaryScript,\r  SummaryScript)\rVALUES \r"
      u" ('Contracts', 'N', true, 16777215, 1, \r   false, false, \r"
      u"   ' SELECT \r    Name, ID \r FROM \"Contracts\" \r WHERE ID = %d ', \r"
      u"   ' SELECT \r   Name as FullName, ID \r FROM \"Contracts\" \r ORDER BY FullName ', \r"
      u"   'SELECT \r  ID\rFROM \"Contracts\" C \r %s ', \r"
      u"   '', \r   '' \r )! \r"
      u"INSERT INTO Searches \r (LinkTable, Name) \rVALUES \r ('Contracts', 'All Records')! \r"
      u"INSERT INTO Searches \r (LinkTable, Name, SQLStr) \rVALUES \r ('Contracts', 'Recently Added', \r"
      u" ' WHERE DateCreated > Current_Timestamp - INTERVAL ''1'' MONTH ')! \r";
  const std::u16string script = BusinessObjectScript(o, Today());
  EXPECT_EQ(script, expected);
  // A single line feed would already be a difference, and this check names that cause where the
  // long comparison above it would not.
  EXPECT_EQ(script.find(u'\n'), std::u16string::npos) << "lines end in CR alone";
}

TEST(NewBusinessObjectScript, TheOptionsShapeTheTableAndItsView) {
  // Table is the CREATE TABLE statement and View the SELECT stored with the object. Both are built
  // from the same options, so a column added to one has to appear in the other.
  struct TCase {
    const char* What;
    TkvBusinessObjectOptions Options;
    std::u16string Table, View;
  };
  // Two type fields give two columns, two keys to Types and two joins, told apart as T and T1; the
  // staff columns use Pe and Pe1 in the same way. The current-user option adds no column and just
  // marks StaffID with a description. The keys refer to Staff while the view reads the names from
  // People.
  TkvBusinessObjectOptions people;
  people.Name = u"Contracts";
  people.StaffID = people.StaffNotifyingID = people.StaffIDCurrentUser = true;
  people.Types = people.Status = people.HasName = true;
  people.TypeIDs = u"TypeID, CategoryID";
  // An extension shares its master's ID. The column therefore has no UID() default, and the
  // primary key is at the same time a foreign key to Projects.
  TkvBusinessObjectOptions extension;
  extension.Name = u"Contracts";
  extension.UID = false;
  extension.Extension = true;
  extension.MasterTable = u"Projects";
  // The parent field gets its key with the description 'Parent', and the view shows it as the bare
  // OrdersID. AuthorID is joined for its name but gets no foreign key, while StaffResponsibleID
  // gets both. "Value" is quoted as a column name in the table and in the view.
  TkvBusinessObjectOptions child;
  child.Name = u"Lines";
  child.Child = true;
  child.ParentTable = u"Orders";
  child.ParentField = u"OrdersID";
  child.AuthorID = child.StaffResponsibleID = true;
  // A linked table is given by its name, and the column is derived from it: Regions becomes
  // RegionsID, with a key to Regions and a join that shows R.Name as Regions.
  child.OtherLinkedTables = u"Regions";
  child.Value = child.Quantity = child.Memo = true;
  child.Float = u"Weight";
  child.Decimal = u"Price";
  child.TickBoxes = u"Paid";
  child.DateCreated = false;
  const TCase cases[] = {
      {"people, types and status", people,
       u"CREATE TABLE Contracts \r(\r  ID INTEGER DEFAULT UID() NOT NULL, \r  Name VARCHAR(100), \r  StatusID INTEGER, "
       u"\r  TypeID INTEGER, \r  CategoryID INTEGER, \r  StaffID INTEGER  DESCRIPTION 'CurrentUser', \r"
       u"  StaffNotifyingID INTEGER, \r  DateCreated TIMESTAMP DEFAULT Current_Timestamp, \r\r"
       u"  CONSTRAINT \"PK_Contracts\" PRIMARY KEY (\"ID\"),\r"
       u"  CONSTRAINT \"StaffID\" FOREIGN KEY (\"StaffID\") \r    REFERENCES \"Staff\" (\"ID\"),\r"
       u"  CONSTRAINT \"StaffNotifyingID\" FOREIGN KEY (\"StaffNotifyingID\") \r    REFERENCES \"Staff\" (\"ID\"),\r"
       u"  CONSTRAINT \"TypeID\" FOREIGN KEY (\"TypeID\") \r    REFERENCES \"Types\" (\"ID\"), \r"
       u"  CONSTRAINT \"CategoryID\" FOREIGN KEY (\"CategoryID\") \r    REFERENCES \"Types\" (\"ID\"), \r"
       u"  CONSTRAINT \"StatusID\" FOREIGN KEY (\"StatusID\") \r    REFERENCES \"Status\" (\"ID\")\r)!\r\r",
       u"SELECT \r  ID, \r  Name, \r  S.FullName as Status, \r  T.Name as Type, \r  T1.Name as Category, \r"
       u"  Pe.FullName as Staff, \r  Pe1.FullName as StaffNotifying, \r  DateCreated\r"
       u"FROM \"Contracts\" C \r  LEFT JOIN Status S ON S.ID = C.StatusID \r  LEFT JOIN Types T ON T.ID = C.TypeID \r"
       u"  LEFT JOIN Types T1 ON T1.ID = C.CategoryID \r  LEFT JOIN People Pe ON Pe.ID = C.StaffID \r"
       u"  LEFT JOIN People Pe1 ON Pe1.ID = C.StaffNotifyingID \r %s "},
      {"extension of a master", extension,
       u"CREATE TABLE Contracts \r(\r  ID INTEGER, \r  DateCreated TIMESTAMP DEFAULT Current_Timestamp, \r\r"
       u"  CONSTRAINT \"PK_Contracts\" PRIMARY KEY (\"ID\"),\r"
       u"  CONSTRAINT \"ID\" FOREIGN KEY (\"ID\") REFERENCES \"Projects\" (\"ID\")\r)!\r\r",
       u"SELECT \r  ID, \r  DateCreated\rFROM \"Contracts\" C \r %s "},
      {"child with links and numbers", child,
       u"CREATE TABLE Lines \r(\r  ID INTEGER DEFAULT UID() NOT NULL, \r  OrdersID INTEGER, \r  RegionsID INTEGER, \r"
       u"  Weight FLOAT DEFAULT 0 NOT NULL, \r  Price DECIMAL(19,4) DEFAULT 0 NOT NULL, \r"
       u"  Paid BOOLEAN DEFAULT FALSE NOT NULL, \r  \"Value\" DECIMAL(19,4) DEFAULT 0 NOT NULL, \r"
       u"  Quantity FLOAT DEFAULT 0 NOT NULL, \r  Memo CLOB, \r  AuthorID INTEGER, \r  StaffResponsibleID INTEGER, \r\r"
       u"  CONSTRAINT \"PK_Lines\" PRIMARY KEY (\"ID\"),\r"
       u"  CONSTRAINT \"OrdersID\" FOREIGN KEY (\"OrdersID\") \r    REFERENCES \"Orders\" (\"ID\") DESCRIPTION 'Parent' ,\r"
       u"  CONSTRAINT \"StaffResponsibleID\" FOREIGN KEY (\"StaffResponsibleID\") \r    REFERENCES \"Staff\" (\"ID\"), \r"
       u"  CONSTRAINT \"RegionsID\" FOREIGN KEY (\"RegionsID\") \r    REFERENCES \"Regions\" (\"ID\")\r)!\r\r",
       u"SELECT \r  ID, \r  OrdersID, \r  R.Name as Regions, \r  Weight, \r  Price, \r  Paid, \r  \"Value\", \r"
       u"  \"Quantity\", \r  Memo, \r  Pe.FullName as Author, \r  Pe1.FullName as StaffResponsible\r"
       u"FROM \"Lines\" L \r  LEFT JOIN Orders O ON O.ID = L.OrdersID \r  LEFT JOIN People Pe ON Pe.ID = L.AuthorID \r"
       u"  LEFT JOIN People Pe1 ON Pe1.ID = L.StaffResponsibleID \r  LEFT JOIN Regions R ON R.ID = L.RegionsID \r %s "},
  };
  // The main table's short name in the view is its first letter, C for Contracts and L for Lines,
  // and the joins refer to it.
  for (const TCase& c : cases) {
    EXPECT_EQ(BusinessObjectTableScript(c.Options), c.Table) << c.What;
    EXPECT_EQ(BusinessObjectViewScript(c.Options), c.View) << c.What;
  }
}

TEST(NewBusinessObjectScript, TheMasterUpdateComesBeforeTheTableOnlyWhenAsked) {
  TkvBusinessObjectOptions o;
  o.Name = u"Contracts";
  o.UID = false;
  o.Extension = true;
  o.MasterTable = u"Projects";
  TkvBusinessObjectContext c = Today();
  const std::u16string update =
      u" UPDATE BusinessObjects \r SET BusObjType = 'M' \r WHERE UPPER(Name) = UPPER('Projects')! \r\r";
  // Being an extension is not enough: without the flag in the context the update is left out, even
  // though a master table is named.
  EXPECT_EQ(BusinessObjectScript(o, c).find(update), std::u16string::npos);
  c.MasterNeedsUpdate = true;
  const std::u16string script = BusinessObjectScript(o, c);
  // The update starts directly after the header and the table directly after the update, with
  // nothing between them. Comparing positions proves the order as well as the presence.
  EXPECT_EQ(script.find(update), kHeader.size());
  EXPECT_EQ(script.find(u"CREATE TABLE"), kHeader.size() + update.size());
  // An extension is entered with the type 'E', where a plain object has 'N'.
  EXPECT_NE(script.find(u" ('Contracts', 'E', true,"), std::u16string::npos);
  // The name goes into a literal, so each quote in it is doubled.
  EXPECT_EQ(MasterTypeLookupSQL(u"O'Neil's"),
            u" SELECT BusObjType FROM BusinessObjects WHERE UPPER(Name) = UPPER('O''Neil''s') ");
}

TEST(NewBusinessObjectScript, IndexesSearchesAndPlaceholderRows) {
  TkvBusinessObjectOptions o;
  o.Name = u"Contracts";
  // DateCreated is not named here but is on by default, so its index is expected first, before
  // those of Name and DateDone.
  o.HasName = o.DateDone = o.Types = o.Status = true;
  o.TypeIDs = u"TypeID, CategoryID";
  const std::u16string script = BusinessObjectScript(o, Today());
  EXPECT_NE(script.find(u"TABLES \"Contracts\"! \r\r"
                        u" CREATE INDEX \"siDateCreated\" ON \"Contracts\" (\"DateCreated\")! \r"
                        u" CREATE INDEX \"siName\" ON \"Contracts\" (\"Name\")! \r"
                        u" CREATE INDEX \"siDateDone\" ON \"Contracts\" (\"DateDone\")! \r\rINSERT INTO BusinessObjects"),
            std::u16string::npos);
  // HasName adds a search by name after the two standard searches. Each type field gets its own
  // placeholder row, told apart by LinkField, and the status gets one row with a logical order of
  // 1.
  const std::u16string tail =
      u" ' WHERE DateCreated > Current_Timestamp - INTERVAL ''1'' MONTH ')! \r"
      u"INSERT INTO Searches \r (LinkTable, Name, SQLStr) \rVALUES \r ('Contracts', 'Search \"Name\"', \r"
      u"  ' WHERE UPPER(Name) LIKE UPPER(''%[STR Name]%'') ' )!\r"
      u"-- SINGLE HOLDER RECORD ADDED TO \"Types\" table\r-- Developer may want to extend this adding additional rows.\r"
      u"INSERT INTO Types \r (LinkTable, LinkField, Name) \rVALUES \r ('Contracts', 'TypeID', '<TypeName>' )!\r"
      u"-- SINGLE HOLDER RECORD ADDED TO \"Types\" table\r-- Developer may want to extend this adding additional rows.\r"
      u"INSERT INTO Types \r (LinkTable, LinkField, Name) \rVALUES \r ('Contracts', 'CategoryID', '<TypeName>' )!\r"
      u"-- SINGLE HOLDER RECORD ADDED TO \"Status\" table\r-- Developer may want to extend this adding additional rows.\r"
      u"INSERT INTO Status \r (LinkTable, LogicalOrder, Name) \rVALUES \r ('Contracts', 1, '<StatusName>' )!\r";
  // The sizes are unsigned: with a script shorter than the tail the subtraction below would wrap
  // to a huge number and substr would throw.
  ASSERT_GE(script.size(), tail.size());
  EXPECT_EQ(script.substr(script.size() - tail.size()), tail);
}

// One date is not enough to place an entry in a diary, so the script is offered once both the
// start and the end are there.
TEST(NewBusinessObjectScript, TheDiaryScriptNeedsBothDatesAndAYes) {
  TkvBusinessObjectOptions o;
  o.Name = u"Events";
  o.DateStart = true;
  EXPECT_FALSE(DiaryScriptOffered(o));
  o.DateEnd = true;
  EXPECT_TRUE(DiaryScriptOffered(o));
  // The quotes are already doubled, since this text is meant to stand inside a literal of the
  // INSERT. The numbered places %0:s and %1:s are each used twice, for the start and the end of
  // the range, and an event counts if either of its dates falls within it.
  const std::u16string diary =
      u"SELECT \r  ID, \r  CAST(''Events'' AS VARCHAR(40)) as Tablename, \r"
      u"  CAST(DateStart as VARCHAR(10)) as ControlDate, \r  CAST(E.Name  AS VARCHAR(60))  as Title, \r"
      u"  ''<add fields to appear in Memo of scheduler>'' as Memo, \r  CAST(DateStart as TIMESTAMP) as DateStart, \r"
      u"  CAST(DateEnd as TIMESTAMP) as DateEnd, \r  true as ExecData, \r  1 as StateID, \r   false as ReadOnly \r \r"
      u"FROM \"Events\" E \r"
      u"WHERE (E.DateStart BETWEEN CAST(''%0:s'' AS TIMESTAMP) AND CAST(''%1:s'' AS TIMESTAMP) \r"
      u"OR E.DateEnd BETWEEN CAST(''%0:s'' AS TIMESTAMP) AND CAST(''%1:s'' AS TIMESTAMP)) ";
  EXPECT_EQ(BusinessObjectDiaryScript(o), diary);
  o.Complete = true;
  // With a Complete column, ReadOnly takes its value from that column and not from the constant
  // false.
  EXPECT_NE(BusinessObjectDiaryScript(o).find(u"  1 as StateID, \r   Complete as ReadOnly \r \r"), std::u16string::npos);
  o.Complete = false;
  TkvBusinessObjectContext c = Today();
  // Both dates are set, yet the diary literal stays empty until the context says yes: being
  // offered a script is not the same as asking for it.
  EXPECT_NE(BusinessObjectScript(o, c).find(u"%s ', \r   '', \r   '' \r )! \r"), std::u16string::npos) << "a No";
  c.AddDiaryScript = true;
  // The script goes between the quotes exactly as it was built. Doubling its quotes again here
  // would leave ''Events'' in the stored text.
  EXPECT_NE(BusinessObjectScript(o, c).find(u"%s ', \r   '" + diary + u"', \r   '' \r )! \r"), std::u16string::npos);
}

// A blank splits an entry unless quotes hold it together, so Start Date gives two columns and
// "Start Date" one.
TEST(NewBusinessObjectScript, CommaListsSplitAtCommasAndBlanksOutsideQuotes) {
  struct TCase {
    std::u16string Dates;
    std::u16string Columns;
  } cases[] = {
      {u"Start Date", u"  Start DATE, \r  Date DATE, \r"},
      {u"\"Start Date\"", u"  Start Date DATE, \r"},
      {u"Due,,Paid", u"  Due DATE, \r  Paid DATE, \r"},
      {u"", u""},
  };
  for (const TCase& c : cases) {
    TkvBusinessObjectOptions o;
    o.Name = u"Bills";
    o.DateCreated = false;
    o.Dates = c.Dates;
    EXPECT_EQ(BusinessObjectTableScript(o),
              u"CREATE TABLE Bills \r(\r  ID INTEGER DEFAULT UID() NOT NULL, \r" + c.Columns +
                  u"\r  CONSTRAINT \"PK_Bills\" PRIMARY KEY (\"ID\")\r)!\r\r")
        << U8(c.Dates);
  }
  // The splitter itself keeps the empty entry between two commas. It is the table script that
  // passes over it, which is why Due,,Paid above gives two columns and not three.
  EXPECT_EQ(CommaEntries(u"a,,b"), (std::vector<std::u16string>{u"a", u"", u"b"}));
  EXPECT_EQ(ShortEntryName(u"TypeID"), u"Type");
  // The first "ID" in the name is taken out, not the last: IDCardID becomes CardID and not IDCard.
  EXPECT_EQ(ShortEntryName(u"IDCardID"), u"CardID");
}

// The name appears in several literals, and the quote must be doubled in each of them or the
// literal would end after the O.
TEST(NewBusinessObjectScript, AQuoteInTheNameNeverEndsALiteral) {
  TkvBusinessObjectOptions o;
  o.Name = u"O'Brien";
  const std::u16string script = BusinessObjectScript(o, Today());
  EXPECT_NE(script.find(u" ('O''Brien', 'N', true,"), std::u16string::npos);
  EXPECT_NE(script.find(u" ('O''Brien', 'All Records')! "), std::u16string::npos);
  // Here the name stands in double quotes, but the whole SELECT is itself inside a literal. Once
  // that is read, the doubled quote becomes one again and the table is "O'Brien".
  EXPECT_NE(script.find(u"FROM \"O''Brien\" \r WHERE ID = %d '"), std::u16string::npos);
}

}  // namespace
