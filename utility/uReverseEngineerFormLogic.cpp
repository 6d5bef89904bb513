// The reverse-engineering script (see uReverseEngineerFormLogic.h).
#include "utility/uReverseEngineerFormLogic.h"

#include <cstdint>
#include <string>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/forms/uInputFormsLogic.h"

// Virtual, so that a source deleted through this interface runs the destructor of its real class.
IkvReverseEngineerSource::~IkvReverseEngineerSource() = default;

const char16_t kUIDValueNotANumber[] =
    u"You have asked to \"Set Starting value for UID function\", but there is no number in the UID-Value "
    u"edit-field.\rPlease amend this and try again";
// The upper limit is spelled out in this text, so a change to kMaxReplicationStores must be made
// here too.
const char16_t kReplicationCountNotANumber[] =
    u"You have asked to \"Create Server Replication Stores\", but there is no number from 0 to 999 in the "
    u"replication-stores edit-field.\rPlease amend this and try again";

namespace {

constexpr char16_t kLineEnd[] = u"\r";
constexpr char16_t kSectionLine[] = u"-- FRAMEWORK CREATE SCRIPT                 --";

// std::to_string gives only ASCII digits and perhaps a minus sign, so widening one character at a
// time loses nothing.
std::u16string Decimal(int64_t aValue) {
  std::u16string s;
  for (char c : std::to_string(aValue)) s += char16_t(c);
  return s;
}

// aName between aQuote characters, each one inside doubled.
std::u16string Quoted(const std::u16string& aName, char16_t aQuote = u'"') {
  std::u16string s(1, aQuote);
  for (char16_t c : aName) {
    s += c;
    // Doubling keeps a quote character inside the name from ending it early: A"B becomes "A""B".
    // The default quote makes SQL identifiers; the single quote passed for the password
    // placeholder makes a string literal.
    if (c == aQuote) s += aQuote;
  }
  return s + aQuote;
}

// A whole number as the edit fields take it (blanks around allowed).
bool WholeNumber(const std::u16string& aText, int64_t& aValue) {
  if (!FrameworkFunctions()->IsInteger(aText)) return false;
  std::string digits;
  for (char16_t c : aText)
    if (c != u' ') digits += char(c);
  // std::stoll throws when the digits do not fit in 64 bits, for example 9223372036854775808. The
  // catch turns that into a plain false, so the user gets the refusal message instead of an
  // exception. On each false return aValue keeps what it held before.
  try {
    aValue = std::stoll(digits);
  } catch (...) {
    return false;
  }
  return true;
}

// The cascade of deletes an owner table's rows take with them.
std::u16string CascadeTrigger(const std::u16string& aTable, bool aLinks) {
  // The deletes are statements inside a single-quoted SQL string, so the table name's own quotes
  // are doubled there: ''People'' in the trigger text becomes 'People' when the statement runs.
  // The deleted row's ID is bound to the question mark. The table name goes in as it stands, which
  // suits the fixed names passed by MinimalTablesScript.
  std::u16string s = u"CREATE TRIGGER \"CascadeLinkTableDeletes\" BEFORE DELETE ON \"" + aTable + u"\" \rBEGIN \r";
  for (const char16_t* t : {u"Images", u"Comments", u"Addresses", u"EmailAddresses", u"Phones"})
    s += u"  EXECUTE IMMEDIATE 'DELETE FROM \"" + std::u16string(t) +
         u"\" WHERE \"LinkID\" = ? AND \"LinkTable\" = ''" + aTable + u"''' USING OLDROW.\"ID\"; \r";
  // A row in Links names an owner at either end, so two deletes are needed, one on EndID with
  // EndTable and one on StartID with StartTable. Organisations asks for them and gets seven
  // deletes in all; People gets the first five.
  if (aLinks)
    for (const char16_t* end : {u"End", u"Start"})
      s += u"  EXECUTE IMMEDIATE 'DELETE FROM \"Links\" WHERE \"" + std::u16string(end) + u"ID\" = ? AND \"" + end +
           u"Table\" = ''" + aTable + u"''' USING OLDROW.\"ID\"; \r";
  // The body's statements end in semicolons, so the trigger as a whole ends in the script's own
  // terminator, the exclamation mark.
  return s + u"END! \r \r";
}

}  // namespace

// Integer division drops the remainder after a million has been added. For N from 0 up the result
// lies strictly above N: 10000 gives 1010000 / 1000000 = 1 and so 1000000, while 1000000 gives
// 2000000 rather than itself.
int64_t NextMaxUID(int64_t N) { return (N + 1000000) / 1000000 * 1000000; }

// LIST folds all matching objects into one value, which is why reading a single field through
// FirstText is enough. Each COALESCE wraps a whole concatenation: a NULL CreateSQL makes the sum
// NULL and then empty, so no stray terminator is left, and a NULL PostCreateSQL takes its dashed
// line away with it. The filter is appended as it stands, so it must bring its own WHERE; an empty
// one takes every object.
std::u16string SchemaObjectsSQL(const std::u16string& aFilter) {
  return u" SELECT     LIST(COALESCE(CreateSQL + '!', '') +     COALESCE(#13 + '----------' + #13 + PostCreateSQL + "
         u"'!', '') USING #13 + #13) as SQL \r FROM Information.SchemaObjects " +
         aFilter;
}

// Tables are recognised by their exact drop statement in the catalogue, such as DROP TABLE
// "Types", not by a name column. The two forms differ only in the NOT, so the framework section
// and the section of other tables never share a table.
std::u16string FrameworkTablesFilter(bool aNot) {
  std::u16string s = aNot ? u" WHERE Type IN ('Table') AND NOT DropSQL IN (" : u" WHERE Type IN ('Table') AND DropSQL IN (";
  bool first = true;
  // A framework table missing from this list would be scripted among the other tables instead.
  for (const char16_t* t : {u"Addresses", u"BusinessObjects", u"Comments", u"Countries", u"EditHistory",
                            u"EmailAddresses", u"FileNotes", u"HelpItems", u"Images", u"Links", u"Phones", u"Regions",
                            u"Resources", u"Searches", u"Status", u"Types"}) {
    // The first entry opens the list without a comma; each later one brings its comma in front, so
    // none is left before the closing bracket.
    s += (first ? u"'DROP TABLE \"" : u", 'DROP TABLE \"") + std::u16string(t) + u"\"'";
    first = false;
  }
  return s + u")";
}

// Organisations and People refer to each other, so the order is fixed: Organisations without its
// foreign keys, then People with its own, then the one person, and last the keys of Organisations.
// Types, Regions, Status and Countries are referred to but not created here, so they must exist
// before this part runs.
std::u16string MinimalTablesScript(const std::u16string& aCollation) {
  // Starts with a blank so that it can follow a column type directly: VARCHAR(40) becomes
  // VARCHAR(40) COLLATE "ANSI".
  const std::u16string collate = u" COLLATE " + Quoted(aCollation);
  std::u16string s = u"-- ULMEX AUTOMATED SQL FOR MINIMAL BUSINESS OBJECTS -- \r \r";
  s += u"-- \"Organisations\" -- \r-- MAIN CREATE SCRIPT FOR Organisations -- \r";
  s += u"CREATE TABLE \"Organisations\" \r( \r"
       u"\"ID\" INTEGER DEFAULT UID() NOT NULL, \r"
       u"\"Name\" VARCHAR(40)" + collate + u" NOT NULL, \r"
       u"\"OrgCode\" VARCHAR(12)" + collate + u", \r"
       u"\"OrganisationsTypeID\" INTEGER, \r"
       u"\"MainContactID\" INTEGER, \r"
       u"\"RegionsID\" INTEGER, \r"
       u"\"WebsiteAddress\" VARCHAR(200)" + collate + u" DESCRIPTION '[Properties] \rURL=1', \r"
       u"\"Memo\" CLOB" + collate + u", \r"
       u"\"StatusID\" INTEGER, \r"
       u"\"CountriesID\" INTEGER, \r"
       u"\"DateCreated\" TIMESTAMP DEFAULT Current_Timestamp NOT NULL, \r"
       u"\"Current\" BOOLEAN DEFAULT true NOT NULL, \r"
       u"\"FullName\" VARCHAR(80)" + collate + u" COMPUTED ALWAYS AS Name + ' (' + \"OrgCode\" + ')', \r"
       u"CONSTRAINT \"PK_Organisations\" PRIMARY KEY (\"ID\") \r"
       u"--OTHER CONSTRAINTS CREATED LATER ONCE CONSTRAINING TABLES EXIST  \r"
       u")! \r \r";
  s += CascadeTrigger(u"Organisations", true);
  s += u"-- \"People\" -- \r-- MAIN CREATE SCRIPT FOR People -- \r";
  // FullName is computed with COALESCE around both parts, so a missing first name takes its
  // separating blank with it: last name Smith alone gives Smith. The three foreign keys are
  // declared at once because the tables they name already exist at this point in the script.
  s += u"CREATE TABLE \"People\" \r( \r"
       u"\"ID\" INTEGER DEFAULT UID() NOT NULL, \r"
       u"\"FirstName\" VARCHAR(40)" + collate + u", \r"
       u"\"LastName\" VARCHAR(40)" + collate + u", \r"
       u"\"JobDescription\" VARCHAR(120)" + collate + u", \r"
       u"\"OrganisationsID\" INTEGER, \r"
       u"\"PersonTypeID\" INTEGER, \r"
       u"\"GenderID\" INTEGER, \r"
       u"\"Password\" VARCHAR(200)" + collate + u" DESCRIPTION '[Properties] \rSecurityLevelVisible=100 "
       u"\rSecurityLevelEdit=200', \r"
       u"\"SecurityLevelID\" INTEGER DESCRIPTION '[Properties] \rSecurityLevelVisible=50 \rSecurityLevelEdit=100', \r"
       u"\"DateCreated\" TIMESTAMP DEFAULT Current_Timestamp NOT NULL, \r"
       u"\"Current\" BOOLEAN DEFAULT true NOT NULL, \r"
       u"\"FullName\" VARCHAR(100)" + collate + u" COMPUTED ALWAYS AS COALESCE(FirstName + ' ', '') + "
       u"COALESCE(LastName, ''), \r"
       u"CONSTRAINT \"PK_People\" PRIMARY KEY (\"ID\"), \r"
       u"CONSTRAINT \"PersonTypeID\" FOREIGN KEY (\"PersonTypeID\") REFERENCES \"Types\" (\"ID\") \r"
       u"  ON UPDATE NO ACTION ON DELETE NO ACTION, \r"
       u"CONSTRAINT \"GenderID\" FOREIGN KEY (\"GenderID\") REFERENCES \"Types\" (\"ID\") \r"
       u"  ON UPDATE NO ACTION ON DELETE NO ACTION, \r"
       u"CONSTRAINT \"OrganisationsID\" FOREIGN KEY (\"OrganisationsID\") REFERENCES \"Organisations\" (\"ID\") \r"
       u"  ON UPDATE NO ACTION ON DELETE NO ACTION \r"
       u") \rDESCRIPTION 'Default'! \r \r";
  s += CascadeTrigger(u"People", false);
  // The developer logs on with the placeholder password, which the log-on
  // list offers and the first log-on replaces with one of their own (the
  // column holds the stored hash).
  s += u"--INSERT SINGLE PERSON AS \"DEVELOPER -- \r"
       u"INSERT INTO \"People\" (\"ID\", \"FirstName\", \"LastName\", \"JobDescription\", \"OrganisationsID\", "
       u"\"PersonTypeID\", \"GenderID\", \"Password\", \"SecurityLevelID\", \"DateCreated\", \"Current\") \r"
       u"VALUES (UID(), 'Default', 'Developer', 'System Developer', NULL, NULL, NULL, " +
       Quoted(LogOnSettings().DefaultPasswordPlaceholder, u'\'') + u", 100, Current_Timestamp, TRUE)! \r \r";
  // All five keys are added by one statement. It has to follow the creation of People, since
  // MainContactID refers to that table.
  s += u"--CONSTRAINTS FOR \"Organisations\" -- \r-- Added after PEOPLE CREATE DUE TO CIRCULAR REFERENCE \r"
       u"ALTER TABLE \"Organisations\" \r"
       u"ADD CONSTRAINT \"RegionsID\" FOREIGN KEY (\"RegionsID\") REFERENCES \"Regions\" (\"ID\"), \r"
       u"ADD CONSTRAINT \"StatusID\" FOREIGN KEY (\"StatusID\") REFERENCES \"Status\" (\"ID\"), \r"
       u"ADD CONSTRAINT \"OrganisationsTypeID\" FOREIGN KEY (\"OrganisationsTypeID\") REFERENCES \"Types\" (\"ID\"), \r"
       u"ADD CONSTRAINT \"MainContactID\" FOREIGN KEY (\"MainContactID\") REFERENCES \"People\" (\"ID\"), \r"
       u"ADD CONSTRAINT \"CountriesID\" FOREIGN KEY (\"CountriesID\") REFERENCES \"Countries\" (\"ID\")! \r \r";
  return s;
}

// The inserted framework rows describe the source database, which may hold many more tables than
// the new one, so rows naming a table that is not there are removed.
// SystemDB.ConfigurationSettings is spared by name because it carries a database prefix and would
// not match a plain table name. A NULL LinkTable makes the condition unknown in SQL, so such a row
// stays.
std::u16string CleanUpStatements() {
  const std::u16string tables = u"(SELECT Name FROM Information.Tables)";
  return u"DELETE FROM Searches WHERE NOT LinkTable IN " + tables +
         u" AND LinkTable <> 'SystemDB.ConfigurationSettings'! \r"
         u"DELETE FROM Resources WHERE NOT LinkTable IN " + tables + u"! \r"
         u"DELETE FROM Resources WHERE NOT TargetTable IN " + tables + u"! \r"
         u"DELETE FROM Types WHERE NOT LinkTable IN " + tables + u"! \r"
         u"DELETE FROM Status WHERE NOT LinkTable IN " + tables + u"! \r"
         u"DELETE FROM BusinessObjects WHERE NOT \"Name\" IN " + tables +
         u" AND \"Name\" <> 'SystemDB.ConfigurationSettings'! \r";
}

// Gives one message at a time, the UID value first. A text whose box is not ticked is not looked
// at, so leftovers in an unused edit field do not block the script.
std::u16string ReverseEngineerRefusal(const TkvReverseEngineerOptions& o) {
  int64_t value = 0;
  if (o.IncludeUIDStartValue && !WholeNumber(o.UIDValue, value)) return kUIDValueNotANumber;
  // The range is tested only after WholeNumber has succeeded and filled in the value. Both ends
  // count as valid: 0 and 999 pass, 1000 is refused.
  if (o.IncludeServerReplicationStores &&
      (!WholeNumber(o.ReplicationStores, value) || value < 0 || value > kMaxReplicationStores))
    return kReplicationCountNotANumber;
  return u"";
}

// Writes a heading that lists chosen parts, then the parts themselves in an order that lets the
// script run from top to bottom. Framework tables come before the minimal tables whose foreign
// keys name them, table rows come after the tables, and the clean-up comes after the rows. A new
// part needs its place chosen with the same care.
TkvReverseEngineerResult ReverseEngineerScript(const TkvReverseEngineerOptions& o, IkvReverseEngineerSource& aSource,
                                               const std::u16string& D, const std::u16string& aDateText) {
  TkvReverseEngineerResult r;
  r.Refusal = ReverseEngineerRefusal(o);
  // Returns before the source is touched, so refused input costs no query.
  if (!r.Refusal.empty()) return r;
  int64_t uid = 0, stores = 0;
  // The results need no check, because the refusal test above has already parsed the same texts. A
  // number that was not asked for stays 0 and is not used.
  if (o.IncludeUIDStartValue) WholeNumber(o.UIDValue, uid);
  if (o.IncludeServerReplicationStores) WholeNumber(o.ReplicationStores, stores);
  // A reference, so every append below goes straight into the result that is returned.
  std::u16string& s = r.Script;
  // The query text already ends each object with its terminator, so only spacing is added here. A
  // section without objects leaves just the two line ends.
  auto extract = [&](const std::u16string& aDatabase, const std::u16string& aFilter) {
    s += aSource.FirstText(aDatabase, SchemaObjectsSQL(aFilter)) + u"\r\r";
  };
  s += u"-- MULTI PART DATABASE CREATION SQL SCRIPT --\r";
  s += u"-- GENERATED: \"" + aDateText + u"\"                           --\r\r";
  s += u"-- THIS SCRIPT INCLUDES STATEMENTS TO ADD THE FOLLOWING ELEMENTS TO AN ULMEX DATABASE: --\r";
  auto lines = [&](std::initializer_list<std::u16string> aLines) {
    for (const std::u16string& l : aLines) s += l + kLineEnd;
  };
  // This and the following tests only describe the parts for the reader of the script; the SQL is
  // written by a second set of tests further down. A change to a part usually has to be made in
  // both places.
  if (o.IncludeUIDStartValue)
    lines({u"--  * UID Start Value  --",
           u"--    The \"UIDGenerator\" system table sets the unique ID values for every row in every data-table.",
           u"--  For this system these values will start from: " + Decimal(uid) + u". ",
           u"--    NOTE: IF THIS IS A MULTI-SITE SYSTEM, EVERY SERVER INSTANCE MUST HAVE A UNIQUE UID-RANGE."});
  if (o.IncludeFuncProcs)
    lines({u"--  * Database Functions and Procedures  --",
           u"--    These are used in all computation and generation of values in the system, as well as providing ",
           u"--    many basic features of the system."});
  if (o.IncludeFrameworkTables)
    lines({u"--  * Framework Data-tables --",
           u"--    These are the data-tables that hold details of the BusinessObjects structural aspects of the ",
           u"--    system. "});
  if (o.IncludeAllOtherTables)
    lines({u"--  * Data-tables  --", u"--    These hold the actual business-data of your system."});
  if (o.IncludeViews)
    lines({u"--  * Views  --", u"--    These are SQL statements that return useful data from the database"});
  if (o.IncludeStoresJobs)
    lines({u"--  * Stores and Jobs  --",
           u"--    Stores are folders where the system can store files such as back-up files or update-files. ",
           u"--    Jobs are SQL code that run automatically allowing the system to undertake actions such as ",
           u"--    backups, updates etc."});
  if (o.IncludeFTRows)
    lines({u"--  * Framework table data  --", u"--    This is the actual data to define your system. ",
           u"--    Note that data for Addresses, Comments, EditHistory, EmailAddresses, FilesNotes, HelpItems, ",
           u"--    Images, Links, Phones and Regions are not added."});
  s += u"\r\r";

  if (o.IncludeSystemDBCreate) {
    s += u"-- !!! NOTE YOU WILL NEED TO SWITCH TO THE \"SystemDB\" DATABASE !!! --\rUSE SystemDB!\r\r";
    // The empty filter takes every object of SystemDB. The read names that database itself,
    // whatever the script's own USE line says.
    extract(u"SystemDB", u"");
  }
  if (o.IncludeUIDStartValue) {
    s += u"--  DEFAULT UID VALUES ADDED --\r INSERT INTO \"UIDGenerator\" (UID, NextMaxUID) \r";
    // Both figures come from the parsed number, so blanks typed around it disappear: 10000 writes
    // VALUES(10000, 1000000).
    s += u" VALUES(" + Decimal(uid) + u", " + Decimal(NextMaxUID(uid)) + u")! \r\r";
  }
  // Each section that uses this helper names its database again, so it does not depend on which
  // database an earlier part left selected.
  auto section = [&](const std::u16string& aTitle) {
    s += std::u16string(kSectionLine) + kLineEnd + aTitle + u"USE " + Quoted(D) + u"!\r\r";
  };
  // Used only in the SQL comment titles; the USE statement goes through Quoted, which also doubles
  // quotes inside the name.
  const std::u16string qd = u"\"" + D + u"\"";
  if (o.IncludeFuncProcs) {
    section(u"-- " + qd + u" FUNCTIONS AND PROCEDURES    --\r\r");
    extract(D, u" WHERE Type IN ('Function', 'Procedure') ");
  }
  if (o.IncludeFrameworkTables) {
    section(u"-- " + qd + u" FRAMEWORK TABLES            --\r\r");
    extract(D, FrameworkTablesFilter(false));
  }
  if (o.IncludeMinimalTables) {
    section(u"-- MINIMAL TABLES: Organisations and People --\r\r");
    // Fixed text apart from the collation, so this section reads nothing from the source database.
    s += MinimalTablesScript(o.Collation);
  }
  // This takes every table outside the framework list, which would include Organisations and
  // People where the source database has them. That is why the dialog keeps this choice and the
  // minimal tables opposite to each other.
  if (o.IncludeAllOtherTables) {
    section(u"-- " + qd + u" ALL OTHER TABLES            --\r\r");
    extract(D, FrameworkTablesFilter(true));
  }
  if (o.IncludeViews) {
    section(u"-- " + qd + u" DATABASE VIEWS           --\r\r");
    extract(D, u" WHERE Type IN ('View') ");
  }
  if (o.IncludeStoresJobs) {
    // LIST puts its separator only between items, so the last statement gets its terminator from
    // the text appended afterwards: stores A and B give A, a terminator, a gap, then B and the
    // final terminator. The jobs below are handled in the same way.
    const std::u16string storesText =
        aSource.FirstText(D, u" SELECT LIST(CreateSQL, '! ' + #13 + #13)  FROM Configuration.Stores");
    s += std::u16string(kSectionLine) + kLineEnd + u"-- " + qd + u" DATABASE STORES                  --\r\r" + storesText +
         u"!\r\r";
    const std::u16string jobsText =
        aSource.FirstText(D, u" SELECT LIST(CreateSQL, '! ' + #13 + #13)  FROM Configuration.Jobs");
    s += std::u16string(kSectionLine) + kLineEnd + u"-- " + qd + u" DATABASE JOBS                    --\r\r" + jobsText +
         u"!\r\r";
  }
  if (o.IncludeServerReplicationStores) {
    s += u" CREATE STORE \"ExeFiles\" AS LOCAL PATH 'Stores\\ExeFiles'! \r CREATE STORE \"Uploads\" AS \r LOCAL PATH "
         u"'Stores\\Uploads'! \r  \r CREATE STORE \"Downloads\" AS \r LOCAL PATH 'Stores\\Downloads'! \r  \r"
         u" --Individual DL Stores. These need to be amended as the system is extended. \r  \r";
    // Numbering starts at 1: a count of 2 gives Downloads-1 and Downloads-2, and a count of 0
    // leaves just the three fixed stores above.
    for (int64_t i = 1; i <= stores; ++i)
      s += u" CREATE STORE \"Downloads-" + Decimal(i) + u"\" AS \r LOCAL PATH 'Stores\\Downloads-" + Decimal(i) +
           u"'! \r  \r";
    s += u"\r\r";
  }
  if (o.IncludeFTRows) {
    // Types, Status and Countries keep their stored IDs because other tables refer to them by ID,
    // as the foreign keys of Organisations do. The tables passed with true get fresh IDs from
    // UID() when the script runs.
    s += aSource.InsertRows(u"BusinessObjects", true);
    s += aSource.InsertRows(u"Types", false);
    s += aSource.InsertRows(u"Status", false);
    s += aSource.InsertRows(u"Searches", true);
    s += aSource.InsertRows(u"Resources", true);
    // Countries is the one table asked about first, so a source database without it still gives a
    // script.
    if (aSource.TableExists(u"Countries")) s += aSource.InsertRows(u"Countries", false);
    // Needed with the minimal tables because the rows above may describe tables that such a script
    // does not create. It has to stand after the inserts, since it deletes from what they added.
    if (o.IncludeMinimalTables) s += CleanUpStatements();
  }
  return r;
}
