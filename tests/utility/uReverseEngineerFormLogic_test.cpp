// The reverse-engineering script over a recording source: the header and
// contents block, the UID start values and their next million, the section
// lines and titles with the catalogue query each runs, the replication
// stores, the stores and jobs of a database without any, the framework rows
// in their order with the clean-up after them, and the refusals of a UID
// value or a store count that is not a number.
#include "utility/uReverseEngineerFormLogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/forms/uInputFormsLogic.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using kvtest::U8;

// Answers each catalogue query with a text naming the database and the
// query's filter, and each table's rows with one line; records the calls.
class TFakeSource : public IkvReverseEngineerSource {
 public:
  // One log shared by the three overrides, so a test can check what was read and in which order.
  // Catalogue queries are logged as "database: SQL", row requests as "rows Table" and existence
  // checks as "exists Table".
  std::vector<std::u16string> Calls;
  std::u16string Stores = u"CREATE STORE \"BackUp\" AS LOCAL PATH 'BackUp'", Jobs;
  // The answer to every TableExists call, whatever table is asked about; clear it before the
  // script is built.
  bool Countries = true;
  // The first matching test decides the answer, so the order of the lines matters. The texts end
  // in "!" because the queries for schema objects add that terminator themselves.
  std::u16string FirstText(const std::u16string& aDatabase, const std::u16string& aSQL) override {
    Calls.push_back(aDatabase + u": " + aSQL);
    if (aSQL.find(u"Configuration.Stores") != std::u16string::npos) return Stores;
    if (aSQL.find(u"Configuration.Jobs") != std::u16string::npos) return Jobs;
    // The "$$" inside the view tells whether the script builder's own text substitution leaves the
    // SQL of an object alone.
    if (aSQL.find(u"'View'") != std::u16string::npos) return u"CREATE VIEW \"V\" AS SELECT '$$' FROM T!";
    if (aSQL.find(u"'Function'") != std::u16string::npos) return u"CREATE FUNCTION \"F\" ()!";
    // Must stand before the next test: "NOT DropSQL" also contains "DropSQL", so in the other
    // order the query for all other tables would get the framework answer.
    if (aSQL.find(u"NOT DropSQL") != std::u16string::npos) return u"CREATE TABLE \"Other\" ()!";
    if (aSQL.find(u"DropSQL") != std::u16string::npos) return u"CREATE TABLE \"Types\" ()!";
    // Reached by a query with none of the filters above. The database name goes into the table
    // name, so a query on SystemDB gives "SystemDBThing".
    return u"CREATE TABLE \"" + aDatabase + u"Thing\" ()!";
  }
  // The returned text is the same with or without aSubstituteUID. Only the " UID()" suffix in
  // Calls shows which tables were asked for with new IDs.
  std::u16string InsertRows(const std::u16string& aTable, bool aSubstituteUID) override {
    Calls.push_back(u"rows " + aTable + (aSubstituteUID ? u" UID()" : u""));
    return u"INSERT INTO " + aTable + u"!\r";
  }
  bool TableExists(const std::u16string& aTable) override {
    Calls.push_back(u"exists " + aTable);
    return Countries;
  }
};

// Opens each titled section in the expected texts. The SystemDB part has its own switch-over note
// instead and does not start with this line.
const std::u16string kSection = u"-- FRAMEWORK CREATE SCRIPT                 --\r";

// Pins the start and the end of the script exactly. Between them lies the body of the minimal
// tables, which this test leaves unchecked.
TEST(ReverseEngineerScript, TheInitialOptionsGiveEveryDefaultSection) {
  TFakeSource source;
  const TkvReverseEngineerOptions o;
  const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, u"app", u"2026-12-19");
  EXPECT_EQ(r.Refusal, u"");
  const std::u16string head =
      u"-- MULTI PART DATABASE CREATION SQL SCRIPT --\r"
      u"-- GENERATED: \"2026-12-19\"                           --\r\r"
      u"-- THIS SCRIPT INCLUDES STATEMENTS TO ADD THE FOLLOWING ELEMENTS TO AN ULMEX DATABASE: --\r"
      u"--  * UID Start Value  --\r"
      u"--    The \"UIDGenerator\" system table sets the unique ID values for every row in every data-table.\r"
      u"--  For this system these values will start from: 10000. \r"
      u"--    NOTE: IF THIS IS A MULTI-SITE SYSTEM, EVERY SERVER INSTANCE MUST HAVE A UNIQUE UID-RANGE.\r"
      u"--  * Database Functions and Procedures  --\r"
      u"--    These are used in all computation and generation of values in the system, as well as providing \r"
      u"--    many basic features of the system.\r"
      u"--  * Framework Data-tables --\r"
      u"--    These are the data-tables that hold details of the BusinessObjects structural aspects of the \r"
      u"--    system. \r"
      u"--  * Framework table data  --\r"
      u"--    This is the actual data to define your system. \r"
      u"--    Note that data for Addresses, Comments, EditHistory, EmailAddresses, FilesNotes, HelpItems, \r"
      u"--    Images, Links, Phones and Regions are not added.\r"
      u"\r\r"
      u"--  DEFAULT UID VALUES ADDED --\r INSERT INTO \"UIDGenerator\" (UID, NextMaxUID) \r"
      u" VALUES(10000, 1000000)! \r\r" +
      kSection + u"-- \"app\" FUNCTIONS AND PROCEDURES    --\r\rUSE \"app\"!\r\r" + u"CREATE FUNCTION \"F\" ()!\r\r" +
      kSection + u"-- \"app\" FRAMEWORK TABLES            --\r\rUSE \"app\"!\r\r" + u"CREATE TABLE \"Types\" ()!\r\r" +
      kSection + u"-- MINIMAL TABLES: Organisations and People --\r\rUSE \"app\"!\r\r" +
      u"-- ULMEX AUTOMATED SQL FOR MINIMAL BUSINESS OBJECTS -- \r";
  ASSERT_GE(r.Script.size(), head.size());
  EXPECT_EQ(r.Script.substr(0, head.size()), head);
  // The rows come first and the deletes after them, since the deletes remove rows just inserted
  // whose table is not in the new database. 'SystemDB.ConfigurationSettings' is exempted by name
  // in Searches and BusinessObjects, as the lookup in Information.Tables would otherwise drop it.
  const std::u16string tail =
      u"INSERT INTO BusinessObjects!\rINSERT INTO Types!\rINSERT INTO Status!\rINSERT INTO Searches!\r"
      u"INSERT INTO Resources!\rINSERT INTO Countries!\r"
      u"DELETE FROM Searches WHERE NOT LinkTable IN (SELECT Name FROM Information.Tables) AND LinkTable <> "
      u"'SystemDB.ConfigurationSettings'! \r"
      u"DELETE FROM Resources WHERE NOT LinkTable IN (SELECT Name FROM Information.Tables)! \r"
      u"DELETE FROM Resources WHERE NOT TargetTable IN (SELECT Name FROM Information.Tables)! \r"
      u"DELETE FROM Types WHERE NOT LinkTable IN (SELECT Name FROM Information.Tables)! \r"
      u"DELETE FROM Status WHERE NOT LinkTable IN (SELECT Name FROM Information.Tables)! \r"
      u"DELETE FROM BusinessObjects WHERE NOT \"Name\" IN (SELECT Name FROM Information.Tables) AND \"Name\" <> "
      u"'SystemDB.ConfigurationSettings'! \r";
  // Has to be an ASSERT: with a shorter script the unsigned subtraction below would wrap round and
  // substr would throw instead of reporting a failure.
  ASSERT_GE(r.Script.size(), tail.size());
  EXPECT_EQ(r.Script.substr(r.Script.size() - tail.size()), tail);
  // The catalogue queries and the rows, in order; no SystemDB section
  // unless its box is ticked.
  EXPECT_EQ(source.Calls,
            (std::vector<std::u16string>{
                u"app:  SELECT     LIST(COALESCE(CreateSQL + '!', '') +     COALESCE(#13 + '----------' + #13 + "
                u"PostCreateSQL + '!', '') USING #13 + #13) as SQL \r FROM Information.SchemaObjects  WHERE Type IN "
                u"('Function', 'Procedure') ",
                u"app:  SELECT     LIST(COALESCE(CreateSQL + '!', '') +     COALESCE(#13 + '----------' + #13 + "
                u"PostCreateSQL + '!', '') USING #13 + #13) as SQL \r FROM Information.SchemaObjects  WHERE Type IN "
                u"('Table') AND DropSQL IN ('DROP TABLE \"Addresses\"', 'DROP TABLE \"BusinessObjects\"', 'DROP TABLE "
                u"\"Comments\"', 'DROP TABLE \"Countries\"', 'DROP TABLE \"EditHistory\"', 'DROP TABLE "
                u"\"EmailAddresses\"', 'DROP TABLE \"FileNotes\"', 'DROP TABLE \"HelpItems\"', 'DROP TABLE "
                u"\"Images\"', 'DROP TABLE \"Links\"', 'DROP TABLE \"Phones\"', 'DROP TABLE \"Regions\"', 'DROP TABLE "
                u"\"Resources\"', 'DROP TABLE \"Searches\"', 'DROP TABLE \"Status\"', 'DROP TABLE \"Types\"')",
                u"rows BusinessObjects UID()", u"rows Types", u"rows Status", u"rows Searches UID()",
                u"rows Resources UID()", u"exists Countries", u"rows Countries"}));
  EXPECT_EQ(r.Script.find(u"USE SystemDB"), std::u16string::npos);
  // Lines in the script end in a bare carriage return, so a single line feed anywhere fails here.
  EXPECT_EQ(r.Script.find(u'\n'), std::u16string::npos);
}

// The second number is the first multiple of 1000000 above the start value. 999999 gives 1000000,
// but 1000000 is already on a boundary and moves on to 2000000, so the start is always below the
// maximum.
TEST(ReverseEngineerScript, TheUIDStartValueAndItsNextMillion) {
  struct TCase {
    std::u16string Value;
    std::u16string Insert;
  } cases[] = {
      {u"999999", u" VALUES(999999, 1000000)! "},
      {u"1000000", u" VALUES(1000000, 2000000)! "},
      {u"10000", u" VALUES(10000, 1000000)! "},
      {u"0", u" VALUES(0, 1000000)! "},
  };
  for (const TCase& c : cases) {
    TFakeSource source;
    TkvReverseEngineerOptions o;
    o.UIDValue = c.Value;
    const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, u"app", u"d");
    EXPECT_NE(r.Script.find(c.Insert + u"\r\r"), std::u16string::npos) << U8(c.Value);
  }
  // The whole text has to be a whole number: "12x" is refused for what follows the digits and
  // "1.5" for its fraction. The check comes before the first catalogue query, so a refusal costs
  // no reading and returns an empty script.
  for (const std::u16string bad : {u"", u"ten", u"12x", u"1.5"}) {
    TFakeSource source;
    TkvReverseEngineerOptions o;
    o.UIDValue = bad;
    const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, u"app", u"d");
    EXPECT_EQ(r.Script, u"") << U8(bad);
    EXPECT_EQ(r.Refusal,
              u"You have asked to \"Set Starting value for UID function\", but there is no number in the UID-Value "
              u"edit-field.\rPlease amend this and try again");
    EXPECT_TRUE(source.Calls.empty()) << "nothing is read";
  }
  // Without the UID option its text is not looked at.
  TFakeSource source;
  TkvReverseEngineerOptions o;
  o.IncludeUIDStartValue = false;
  o.UIDValue = u"ten";
  const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, u"app", u"d");
  EXPECT_EQ(r.Refusal, u"");
  // Searching the whole script covers both places that name the table, the contents block and the
  // INSERT.
  EXPECT_EQ(r.Script.find(u"UIDGenerator"), std::u16string::npos);
}

TEST(ReverseEngineerScript, ReplicationStoresFollowTheFixedThree) {
  // These stores are written whatever the count is. The doubled backslashes are C++ escapes; the
  // script holds single ones.
  const std::u16string fixed =
      u" CREATE STORE \"ExeFiles\" AS LOCAL PATH 'Stores\\ExeFiles'! \r CREATE STORE \"Uploads\" AS \r LOCAL PATH "
      u"'Stores\\Uploads'! \r  \r CREATE STORE \"Downloads\" AS \r LOCAL PATH 'Stores\\Downloads'! \r  \r"
      u" --Individual DL Stores. These need to be amended as the system is extended. \r  \r";
  // The count adds numbered stores from 1 up to and including itself, so "3" ends with
  // Downloads-3. "0" is accepted and adds nothing but the closing blank lines.
  struct TCase {
    std::u16string Count;
    std::u16string After;
  } cases[] = {
      {u"3",
       u" CREATE STORE \"Downloads-1\" AS \r LOCAL PATH 'Stores\\Downloads-1'! \r  \r"
       u" CREATE STORE \"Downloads-2\" AS \r LOCAL PATH 'Stores\\Downloads-2'! \r  \r"
       u" CREATE STORE \"Downloads-3\" AS \r LOCAL PATH 'Stores\\Downloads-3'! \r  \r\r\r"},
      {u"0", u"\r\r"},
  };
  for (const TCase& c : cases) {
    TFakeSource source;
    TkvReverseEngineerOptions o;
    o.IncludeServerReplicationStores = true;
    o.ReplicationStores = c.Count;
    const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, u"app", u"d");
    // The first framework rows are part of the searched text, so the stores must end exactly where
    // expected. With a count of 3, a Downloads-4 would break the match.
    EXPECT_NE(r.Script.find(fixed + c.After + u"INSERT INTO BusinessObjects!"), std::u16string::npos) << U8(c.Count);
  }
  // "-1" and "1000" are numbers but get the same refusal as text, so the count is also limited in
  // range: it cannot be negative, and its upper limit lies somewhere from 3 to 999.
  for (const std::u16string bad : {u"three", u"", u"-1", u"1000"}) {
    TFakeSource source;
    TkvReverseEngineerOptions o;
    o.IncludeServerReplicationStores = true;
    o.ReplicationStores = bad;
    const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, u"app", u"d");
    EXPECT_EQ(r.Script, u"") << U8(bad);
    EXPECT_EQ(r.Refusal, kReplicationCountNotANumber) << U8(bad);
  }
}

TEST(ReverseEngineerScript, StoresJobsViewsAndOtherTablesWithTheirTitles) {
  TFakeSource source;
  source.Stores = u"";
  TkvReverseEngineerOptions o;
  // Switches off the sections that are on by default, so that the expected body below can be the
  // whole remainder of the script.
  o.IncludeUIDStartValue = o.IncludeFuncProcs = o.IncludeFrameworkTables = o.IncludeMinimalTables = false;
  o.IncludeFTRows = false;
  o.IncludeStoresJobs = o.IncludeViews = o.IncludeAllOtherTables = o.IncludeSystemDBCreate = true;
  const TkvReverseEngineerResult r = ReverseEngineerScript(o, source, u"app", u"d");
  // The order is fixed: SystemDB, other tables, views, stores, jobs. The SystemDB part has no
  // entry in the contents block, and the stores and jobs sections carry no USE line.
  const std::u16string body =
      u"-- THIS SCRIPT INCLUDES STATEMENTS TO ADD THE FOLLOWING ELEMENTS TO AN ULMEX DATABASE: --\r"
      u"--  * Data-tables  --\r--    These hold the actual business-data of your system.\r"
      u"--  * Views  --\r--    These are SQL statements that return useful data from the database\r"
      u"--  * Stores and Jobs  --\r"
      u"--    Stores are folders where the system can store files such as back-up files or update-files. \r"
      u"--    Jobs are SQL code that run automatically allowing the system to undertake actions such as \r"
      u"--    backups, updates etc.\r\r\r"
      u"-- !!! NOTE YOU WILL NEED TO SWITCH TO THE \"SystemDB\" DATABASE !!! --\rUSE SystemDB!\r\r"
      u"CREATE TABLE \"SystemDBThing\" ()!\r\r" +
      kSection + u"-- \"app\" ALL OTHER TABLES            --\r\rUSE \"app\"!\r\rCREATE TABLE \"Other\" ()!\r\r" + kSection +
      u"-- \"app\" DATABASE VIEWS           --\r\rUSE \"app\"!\r\r"
      // An object's own "$$" stays as written.
      u"CREATE VIEW \"V\" AS SELECT '$$' FROM T!\r\r" +
      kSection + u"-- \"app\" DATABASE STORES                  --\r\r!\r\r" + kSection +
      u"-- \"app\" DATABASE JOBS                    --\r\r!\r\r";
  // Skips the title and the date line, which the first test compares. From here the text is
  // compared to its very end, so a surplus section fails too.
  const size_t at = r.Script.find(u"-- THIS SCRIPT");
  ASSERT_NE(at, std::u16string::npos);
  EXPECT_EQ(r.Script.substr(at), body);
  // The log follows the order of the sections: 0 is SystemDB, 1 the other tables, 2 the views, 3
  // the stores and 4 the jobs. at() throws if a query was never made.
  EXPECT_NE(source.Calls.at(0).find(u"SystemDB:  SELECT     LIST("), std::u16string::npos);
  // The separator passed to LIST stands only between entries, so the script itself adds the last
  // "!", which the expected body shows on its own line.
  EXPECT_EQ(source.Calls.at(3), u"app:  SELECT LIST(CreateSQL, '! ' + #13 + #13)  FROM Configuration.Stores");
  EXPECT_EQ(source.Calls.at(4), u"app:  SELECT LIST(CreateSQL, '! ' + #13 + #13)  FROM Configuration.Jobs");
}

TEST(ReverseEngineerScript, TheDeveloperPersonLogsOnWithThePlaceholderAndSetsAPassword) {
  const std::u16string s = MinimalTablesScript();
  const size_t insert = s.find(u"INSERT INTO \"People\"");
  ASSERT_NE(insert, std::u16string::npos);
  // Cuts out the one statement, from its INSERT up to the next "!". This works as long as no value
  // in the row contains that character.
  const std::u16string row = s.substr(insert, s.find(u'!', insert) - insert);
  // The log-on list offers only people with a password: the placeholder,
  // which the first log-on asks to change.
  EXPECT_NE(row.find(u"'Default', 'Developer', 'System Developer', NULL, NULL, NULL, '" +
                     LogOnSettings().DefaultPasswordPlaceholder + u"', 100"),
            std::u16string::npos)
      << U8(row);
  // The column holds the password stored in its place.
  const std::u16string column = u"\"Password\" VARCHAR(";
  const size_t at = s.find(column);
  ASSERT_NE(at, std::u16string::npos);
  // Six characters are enough to hold the width, and stoi stops at the first one that is not a
  // digit: "60), " would give 60.
  const int width = std::stoi(U8(s.substr(at + column.size(), 6)));
  // A hash longer than the column could not be stored whole, so a change to the hash format that
  // lengthens it has to widen the column as well.
  EXPECT_GE(size_t(width), HashPeoplePassword(u"a new password", 1).size());
  // Countries exists not: its rows are not asked for.
  TFakeSource source;
  source.Countries = false;
  // The options are the defaults, under which the first test finds the Countries rows in the
  // script, so their absence here comes from the existence check alone.
  const TkvReverseEngineerResult r = ReverseEngineerScript(TkvReverseEngineerOptions(), source, u"app", u"d");
  EXPECT_EQ(r.Script.find(u"INSERT INTO Countries"), std::u16string::npos);
}

}  // namespace
