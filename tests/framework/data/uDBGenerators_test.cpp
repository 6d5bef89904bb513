// The SQL generators on a real database: the INSERT statement with named
// parameters, the row script with its literal forms and long-literal
// wrapping, a table's definition in both markups, and the business-object
// and resource scripts; a generated script run on the emptied database
// gives back the same table and rows.
#include <gtest/gtest.h>

#include "framework/data/uDB.h"
#include "tests/framework/data/ukvframeworkworld.h"

namespace {

// Checks the SQL text that the database object generates from live tables, partly by comparing it
// and partly by running it. Extra gives the base world the tables and rows the tests read; a test
// then calls a generator and looks at the returned string and at Dialogs, which collects the
// warnings and the text sent to the SQL editor. Queued answers in Dialogs and the texts in Hooks
// have to be set before the call, because the generator uses them while it runs. Lines of the
// scripts end in a carriage return and their statements in an exclamation mark.
class TDBGeneratorsTest : public kvtest::TFrameworkWorldTest {
 protected:
  std::vector<std::u16string> Extra() override {
    // The order matters: Kinds must exist before its rows. Row 1 has a value in each ordinary
    // column, with both kinds of quote in Label; row 2 leaves Ratio, Day and Stamp out and sets
    // Label and Note to NULL. BusinessObjects and Searches must already be there.
    return {
        u"CREATE TABLE Kinds (ID INTEGER, Code VARCHAR(10), Tag VARCHAR(10), Label VARCHAR(40), Note CLOB, Flag "
        u"BOOLEAN, Ratio FLOAT, Day DATE, Stamp TIMESTAMP, DateCreated TIMESTAMP, Doubled INTEGER COMPUTED ALWAYS AS "
        u"(ID * 2), PRIMARY KEY (ID), CONSTRAINT UniqueCode UNIQUE (Code), CONSTRAINT UniqueTag UNIQUE (Tag))",
        u"INSERT INTO Kinds (ID, Code, Tag, Label, Note, Flag, Ratio, Day, Stamp) VALUES (1, 'a', 'x', 'O''Neil "
        u"\"Q\"', 'short', TRUE, 1.5, DATE '2024-02-29', TIMESTAMP '2024-02-29 13:45:10')",
        u"INSERT INTO Kinds (ID, Code, Tag, Label, Note, Flag) VALUES (2, 'b', 'y', NULL, NULL, FALSE)",
        u"CREATE TABLE Empty (ID INTEGER, Name VARCHAR(10), PRIMARY KEY (ID))",
        u"UPDATE BusinessObjects SET Name = Name",
        u"INSERT INTO BusinessObjects (Name, Color, BusObjType, AddNewButton, LinkToImages, LinkToComments, "
        u"LinkToAddresses, LinkToPhones, SecurityLevel, Icon, DisplayScript, ListScript, ViewScript, DiaryScript, "
        u"SummaryScript, Settings) VALUES ('Kinds', 7, 'Std', TRUE, FALSE, TRUE, FALSE, FALSE, 2, 5, 'SELECT Label "
        u"FROM Kinds WHERE ID = %d', 'SELECT Label, ID FROM Kinds', 'SELECT * FROM Kinds %s', 'WHERE Day BETWEEN "
        u"''%1:s'' AND ''%0:s''', 'SELECT 1', '[Grid]\rWidth=10%')",
        u"INSERT INTO Searches (Name, SQLStr, LinkTable) VALUES ('Mine', 'WHERE Label = ''x''', 'Kinds')",
    };
  }
};

TEST_F(TDBGeneratorsTest, InsertStatementLeavesOutGeneratedStandardAndUniqueColumns) {
  TkvDBObject* db = DBObject();
  // The flag decides about the primary key: false leaves ID out, true adds it with its parameter.
  EXPECT_EQ(db->GenerateInsertSQLFromTableName(u"Empty", false), u" INSERT INTO \"Empty\" (Name) VALUES (:Name) ");
  EXPECT_EQ(db->GenerateInsertSQLFromTableName(u"Empty", true), u" INSERT INTO \"Empty\" (ID, Name) VALUES (:ID, :Name) ");
  // Six of the eleven columns remain. ID is the key, Code and Tag are unique, Doubled is computed
  // and DateCreated is a standard column.
  const std::u16string s = db->GenerateInsertSQLFromTableName(u"Kinds", false);
  EXPECT_EQ(s.find(u"Doubled"), std::u16string::npos) << "computed";
  EXPECT_EQ(s.find(u"DateCreated"), std::u16string::npos);
  EXPECT_NE(s.find(u"(Label, Note, Flag, Ratio, Day, Stamp) VALUES (:Label, :Note, :Flag, :Ratio, :Day, :Stamp)"),
            std::u16string::npos)
      << kvtest::U8(s);
  EXPECT_EQ(s.find(u"Code"), std::u16string::npos) << "unique";
  EXPECT_EQ(s.find(u"Tag"), std::u16string::npos) << "unique";
  // Empty gave no message, so this one is from Kinds, whose two unique columns share a single
  // dialog.
  ASSERT_EQ(Dialogs.Messages.size(), 1u) << "the warning of the table with unique columns";
  EXPECT_NE(Dialogs.Messages[0].find(u"The Column \"Code\" must have a unique value."), std::u16string::npos)
      << kvtest::U8(Dialogs.Messages[0]);
  Dialogs.Messages.clear();
  // A missing table is answered with an empty string and a message, not with an exception, so
  // callers have to test for the empty text.
  EXPECT_EQ(db->GenerateInsertSQLFromTableName(u"NoSuchTable", false), u"");
  EXPECT_EQ(Dialogs.Messages.back(), u"Failed to find fields in the table: \"NoSuchTable\", cannot create Insert SQL");
}

TEST_F(TDBGeneratorsTest, RowScriptOfAnEmptyTableIsTheHeaderOnly) {
  const std::u16string s = DBObject()->GenerateInsertRowSQLFromTableName(u"Empty", u"", false);
  // rfind from position 0 can match only at the start, so this is a prefix test; the rest of the
  // header line is left open.
  EXPECT_EQ(s.rfind(u"--FRAMEWORK GENERATED INSERT-SQL FOR TABLE \"Empty\" ", 0), 0u);
  EXPECT_EQ(s.substr(s.size() - 5), u" --\r\r");
  // Both carriage returns are the two at the end, so no statement can follow the header.
  EXPECT_EQ(std::count(s.begin(), s.end(), u'\r'), 2);
}

TEST_F(TDBGeneratorsTest, ALongClobBecomesLiteralsJoinedByBars) {
  // A run without a break character forces cuts at the line limit. With 8192 characters to a line,
  // 20000 need three literals and so two bars. The apostrophe set below is doubled in the script
  // and adds one character.
  std::u16string text(20000, u'a');
  text[100] = u'\'';
  const std::u16string bar = u"' ||\r\n                  '";
  auto bars = [&](const std::u16string& s) {
    size_t n = 0;
    for (size_t at = s.find(bar); at != std::u16string::npos; at = s.find(bar, at + 1)) ++n;
    return n;
  };
  Exec(u"UPDATE Kinds SET Note = '" + QuoteLiteral(text) + u"' WHERE ID = 1");
  EXPECT_EQ(bars(DBObject()->GenerateInsertRowSQLFromTableName(u"Kinds", u"ID = 1", false)), 2u) << "three literals";
  // The first line still ends near 8192, the second now stops after the blank at 9000, the third
  // runs to about 17000 and the fourth takes the rest: four literals, three bars.
  text[9000] = u' ';
  Exec(u"UPDATE Kinds SET Note = '" + QuoteLiteral(text) + u"' WHERE ID = 1");
  const std::u16string s = DBObject()->GenerateInsertRowSQLFromTableName(u"Kinds", u"ID = 1", false);
  EXPECT_EQ(bars(s), 3u) << "the second line ends after the blank";
  size_t line = 0;
  size_t longest = 0;
  // Either line-end character restarts the count, so the length includes the indentation, the
  // quotes and the bars, not the literal alone.
  for (char16_t c : s) {
    line = (c == u'\r' || c == u'\n') ? 0 : line + 1;
    longest = std::max(longest, line);
  }
  EXPECT_LE(longest, 8192u);
  EXPECT_NE(s.find(u"a' ||\r\n"), std::u16string::npos) << "a line without a break character is cut at the limit";
  EXPECT_NE(s.find(u"a ' ||\r\n"), std::u16string::npos) << "else after the blank";
}

TEST_F(TDBGeneratorsTest, GeneratedScriptsRebuildTheTableAndItsRows) {
  TkvDBObject* db = DBObject();
  // Has only columns whose values can come back unchanged. A DateCreated column would not: the row
  // script writes Current_Timestamp, as the next test shows.
  Exec(u"CREATE TABLE Copy (ID INTEGER, Label VARCHAR(40), Note CLOB, Flag BOOLEAN, Ratio FLOAT, Day DATE, Stamp "
       u"TIMESTAMP, Data BLOB, PRIMARY KEY (ID))");
  // Names no target columns, so the select list has to keep the column order of Copy.
  Exec(u"INSERT INTO Copy SELECT ID, Label, Note, Flag, Ratio, Day, Stamp, CAST(NULL AS BLOB) FROM Kinds");
  // 9000 characters exceed one script line, so the joined literals are executed too and not merely
  // compared. Data is NULL in row 1 and binary in row 2, which covers both forms.
  Exec(u"UPDATE Copy SET Note = '" + std::u16string(9000, u'z') + u"', Data = X'00FF10' WHERE ID = 2");
  const std::u16string select = u"SELECT ID, Label, Note, Flag, Ratio, Day, Stamp, Data FROM Copy ORDER BY ID";
  // Read now, because after the connect below the same query goes to the other database. ORDER BY
  // makes the two lists comparable.
  const std::vector<std::u16string> before = Rows(select);
  Dialogs.ExportOptions = {false, true, false, false, false, false, false};
  const std::u16string create = db->ReverseEngineerBusinessObjectToSQL(u"Copy");
  EXPECT_EQ(create.rfind(u"-- MAIN CREATE SCRIPT FOR Copy --\r", 0), 0u) << "no header line: " << kvtest::U8(create);
  const std::u16string rows = db->GenerateInsertRowSQLFromTableName(u"Copy", u"", false);
  // Run on an empty database of its own.
  Exec(u"CREATE DATABASE \"Empty\" PATH 'empty'");
  db->Connect(u"", u"Empty", u"app", kvtest::kAdmin, kvtest::U16(Path("config")), 12010, u"Administrator", u"");
  ASSERT_TRUE(DBConnected);
  // Proves that the connection has left the source database; otherwise the original Copy could
  // satisfy the checks below.
  EXPECT_TRUE(Rows(u"SELECT Name FROM Information.Tables").empty());
  // The table has to come before its rows, so the create script leads the joined text.
  const std::u16string outcome = db->ExecuteMultipartSQLStatementOrScript(create + rows);
  EXPECT_EQ(Rows(u"SELECT Name FROM Information.Tables"), (std::vector<std::u16string>{u"Copy"}));
  EXPECT_EQ(Rows(select), before) << kvtest::U8(outcome) << "\n" << kvtest::U8(rows);
}

TEST_F(TDBGeneratorsTest, TheRowFormsOfTheSpecialColumns) {
  // With true the key is written as UID() instead of the stored 1, so running the script gives the
  // row a new key.
  const std::u16string s = DBObject()->GenerateInsertRowSQLFromTableName(u"Kinds", u"ID = 1", true);
  // The unique Code and Tag do appear here, unlike in the INSERT with parameters. The single quote
  // is doubled and the double quotes stay as they are.
  EXPECT_NE(s.find(u"INSERT INTO \"Kinds\" VALUES (UID(),\r    'a',\r    'x',\r    'O''Neil \"Q\"',\r    'short',\r    "
                   u"TRUE,"),
            std::u16string::npos)
      << kvtest::U8(s);
  EXPECT_NE(s.find(u"DATE '2024-02-29'"), std::u16string::npos);
  // The closing quote is left out of the search, so a fraction after the seconds would match as
  // well.
  EXPECT_NE(s.find(u"TIMESTAMP '2024-02-29 13:45:10"), std::u16string::npos);
  EXPECT_NE(s.find(u"Current_Timestamp"), std::u16string::npos);
  EXPECT_EQ(s.substr(s.size() - 4), u")!\r\r");
}

TEST_F(TDBGeneratorsTest, FieldTypeTexts) {
  // The length 12 shows in the two string types alone; ftBCD has a fixed precision and scale, and
  // ftSmallint widens to INTEGER. A type without a text, such as ftGraphic, gives an empty string.
  const std::pair<TFieldType, const char16_t*> cases[] = {
      {ftString, u"VARCHAR(12)"}, {ftWideString, u"VARCHAR(12)"}, {ftSmallint, u"INTEGER"}, {ftBoolean, u"BOOLEAN"},
      {ftFloat, u"FLOAT"},        {ftBCD, u"DECIMAL(19, 4)"},    {ftDate, u"DATE"},        {ftDateTime, u"TIMESTAMP"},
      {ftBlob, u"BLOB"},          {ftWideMemo, u"CLOB"},         {ftGraphic, u""}};
  for (const auto& [type, text] : cases) EXPECT_EQ(TkvDBObject::ReturnFieldTypeAsString(type, 12), text) << int(type);
}

TEST_F(TDBGeneratorsTest, TableDefinitionInBothMarkups) {
  TkvDBObject* db = DBObject();
  // The queued yes lets the missing view be made, but that call still returns nothing, so a caller
  // has to ask a second time.
  Dialogs.Questions.push_back({u"Unable to return table definition, \"System_TableColumns\" View does not exist, create "
                               u"it now?",
                               true});
  EXPECT_EQ(db->TableDefinition(u"Kinds", false), u"") << "the view is made for the next call";
  const std::u16string plain = db->TableDefinition(u"Kinds", false);
  // The plain form puts the length in angle brackets, so it is text to read and not SQL to run.
  EXPECT_EQ(plain.rfind(u" /* FIELD DEFINITIONS */ \r\"ID\" INTEGER NULL\r\"Code\" VARCHAR<10> NULL\r", 0), 0u) << kvtest::U8(plain);
  EXPECT_NE(plain.find(u"\r /* INDEX DEFINITIONS */ \r"), std::u16string::npos);
  EXPECT_NE(plain.find(u"\r /* CONSTRAINT DEFINITIONS */ \rCONSTRAINT UniqueCode UNIQUE"), std::u16string::npos) << kvtest::U8(plain);
  EXPECT_NE(plain.find(u" /* TRIGGER DEFINITIONS */ \rNO TRIGGERS DEFINED \r"), std::u16string::npos);
  // No question is queued for this call, since the view exists by now.
  const std::u16string html = db->TableDefinition(u"Empty", true);
  EXPECT_EQ(html.rfind(u"<b>FIELD DEFINITIONS</b><br>", 0), 0u) << kvtest::U8(html);
  // Empty has a primary key, and yet no index is listed: the key does not count as one here.
  EXPECT_NE(html.find(u"<hr><b>INDEX DEFINITIONS</b><br>NO INDEXES DEFINED <br>"), std::u16string::npos) << kvtest::U8(html);
}

TEST_F(TDBGeneratorsTest, BusinessObjectScriptKeepsItsPlaceholders) {
  Hooks.Current[u"Kinds"] = 1;
  Hooks.Texts[{u"Kinds", u"CascadeDeletesTrigger"}] = u"CREATE TRIGGER x!\r";
  // Just the first is linked to Kinds; the second must be filtered out.
  Hooks.Resources = {{u"KindsGrid", u"Kinds", u"INSERT INTO Resources (Name) VALUES ('KindsGrid')!\r"},
                     {u"Other", u"People", u"INSERT INTO Resources (Name) VALUES ('Other')!\r"}};
  const std::u16string s = DBObject()->ReverseEngineerBusinessObjectToSQL(u"Kinds");
  EXPECT_EQ(s.rfind(u"-- ULMEX AUTOMATED SQL FOR BUSINESS OBJECT --\r-- \"Kinds\" --\r", 0), 0u) << kvtest::U8(s);
  EXPECT_NE(s.find(u"CREATE TRIGGER x!\r"), std::u16string::npos);
  EXPECT_NE(s.find(u"-- INSERT BUSINESS OBJECTS DATA RECORD Kinds --\r INSERT INTO \"BusinessObjects\" "),
            std::u16string::npos);
  // The stored scripts hold marks such as %d and %1:s that are filled in later, so they must pass
  // through unchanged: a format call over the finished text would consume them. Quotes inside them
  // are doubled again, and BOOLEAN values are written as True and False.
  EXPECT_NE(s.find(u"('Kinds', 7, 'Std', True, False, True, False, False, 2, 5, \r  'SELECT Label FROM Kinds WHERE ID = "
                   u"%d', 'SELECT Label, ID FROM Kinds', 'SELECT * FROM Kinds %s', \r  'WHERE Day BETWEEN ''%1:s'' AND "
                   u"''%0:s''', 'SELECT 1', '[Grid]\rWidth=10%' )\r!\r"),
            std::u16string::npos)
      << kvtest::U8(s);
  EXPECT_NE(s.find(u"-- INSERT SEARCHES DATA RECORDS --\rINSERT INTO Searches\r(LinkTable, Name, SQLStr)\r VALUES\r('Kinds', "
                   u"'Mine', 'WHERE Label = ''x''')!\r"),
            std::u16string::npos);
  EXPECT_NE(s.find(u"-- RESOURCES DATA RECORD \"Kinds\" --\rINSERT INTO Resources (Name) VALUES ('KindsGrid')!\r"),
            std::u16string::npos);
  EXPECT_EQ(s.find(u"'Other'"), std::u16string::npos);
  // A cancelled export dialog gives an empty text, never part of a script.
  Dialogs.ExportConfirmed = false;
  EXPECT_EQ(DBObject()->ReverseEngineerBusinessObjectToSQL(u"Kinds"), u"");
}

TEST_F(TDBGeneratorsTest, ResourceScriptGoesToTheSQLEditor) {
  Hooks.Resources = {{u"KindsGrid", u"Kinds", u"INSERT INTO Resources (Name) VALUES ('KindsGrid')!\r"}};
  Dialogs.Questions.push_back({u"Export \"KindsGrid\" resource to a SQL file", true});
  DBObject()->ReverseEngineerResourceToSQL(u"KindsGrid");
  // The script goes to the editor and is not returned. The whole text is compared, so any change
  // to the header lines shows here.
  EXPECT_EQ(Dialogs.SQLEditor,
            u"-- ULMEX AUTOMATED RESOURCE TEMPLATE SCRIPT    --\r-- SQL TO CREATE RESOURCE / REPORT / DASHBOARD RECORD   "
            u"--\r-- \"KindsGrid\" --\rINSERT INTO Resources (Name) VALUES ('KindsGrid')!\r");
  EXPECT_EQ(Dialogs.TimedMessages.back(), u"Complete, SQL will be visible in the DB Management Utility SQL Editor");
  // Declining ends in an ordinary message, while the finished export reports through a timed one.
  Dialogs.Questions.push_back({u"Export \"KindsGrid\" resource", false});
  DBObject()->ReverseEngineerResourceToSQL(u"KindsGrid");
  EXPECT_EQ(Dialogs.Messages.back(), u"Process cancelled");
}

}  // namespace
