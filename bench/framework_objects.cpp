// The business-object list's build beside its definition queries: building
// the list of 300 objects (300 tables, a third of them children, 30 masters
// with an extension each; a resource and a search per table) from the
// BusinessObjects rows, against running the same definition statements (the
// kind queries, the extension and child constraint lookups, the saved
// positions, the resources, searches, child grids, procedures, recent lists
// and table descriptions) through a TZQBQuery alone, every row's fields read.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/zqbbenchdialogs.h"
#include "bench/zqbbenchframework.h"
#include "bench/zqbbenchpeers.h"
#include "framework/business/uEntities.h"
#include "framework/data/uDB.h"
#include "framework/data/uSystemDB.h"
#include "tests/framework/data/ukvdataworld.h"

namespace {

// Times CreateBOsFromDB, which builds the business-object list, against a plain query component
// running a fixed list of definition statements. World() prepares both: it makes the tables,
// records each one's kind, then inserts the matching definition rows in one transaction. The kinds
// decide which constraints exist, and the constraint lookups in BM_DefinitionQueries depend on the
// names and descriptions given there. Both benchmarks report 300 items per pass, so their rates
// can be compared directly.
constexpr int32_t kObjects = 300;
// Sets the layout by number: B001 to B030 are kind M, B031 to B060 kind E, and from B061 on
// multiples of 3 are kind C and the rest N. That gives 30, 30, 80 and 160, which add up to 300.
constexpr int32_t kMasters = 30;

std::u16string U(const std::string& S) { return ZQBFromUtf8(S); }
std::u16string Name(int32_t I) {
  // Three digits give B001 to B300 an equal width, so sorting by name follows the number. Sixteen
  // characters hold even the longest int32_t.
  char b[16];
  std::snprintf(b, sizeof b, "B%03d", I);
  return U(b);
}

using zqbbench::TBenchDialogs;

void Run(const std::u16string& SQL) {
  TkvQuery* q = DBExecQ();
  // The query from DBExecQ is shared, so it is released before its text changes and again after
  // running, leaving no statement behind for the next user.
  q->CloseUnprepare();
  q->SQL()->SetText(SQL);
  q->ExecSQL();
  q->CloseUnprepare();
}

// The framework benchmarks' database (made here when they have not run),
// with the business-object tables and rows.
TkvDBObject* World() {
  static TkvDBObject* db = [] {
    // Static because SetDialogService is given its address, which must stay valid after this
    // initialiser returns.
    static TBenchDialogs dialogs;
    SetDialogService(&dialogs);
    // Another benchmark in the same program may have connected already; its database is then
    // reused rather than made again.
    TkvDBObject* o = DBConnected ? DBObject() : zqbbench::ConnectFrameworkBench("framework");
    o->LogOn();
    // The generated key column, counting 0, 1, 2 and so on, shared by the definition tables and
    // all the object tables except kind E.
    const std::u16string id = u"ID INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 0, INCREMENT BY 1)";
    // Both tables must already exist, as DROP TABLE has no existence test. They are dropped so
    // that they can be created below with the columns these queries read.
    for (const char16_t* s : {u"DROP TABLE BusinessObjects", u"DROP TABLE Resources"}) Run(s);
    Run(u"CREATE TABLE BusinessObjects (" + id +
        u", Name VARCHAR(60), Color INTEGER, \"Top\" INTEGER, \"Left\" INTEGER, BusObjType VARCHAR(20), AddNewButton "
        u"BOOLEAN, LinkToImages BOOLEAN, LinkToComments BOOLEAN, LinkToAddresses BOOLEAN, LinkToPhones BOOLEAN, "
        u"LinkToEmailAddresses BOOLEAN, SecurityLevel INTEGER, Icon INTEGER, DisplayScript CLOB, ListScript CLOB, "
        u"ViewScript CLOB, DiaryScript CLOB, SummaryScript CLOB, Settings CLOB, AcceptsLinks BOOLEAN, CreatesLinks "
        u"BOOLEAN, PRIMARY KEY (ID))");
    Run(u"CREATE TABLE Resources (" + id +
        u", Name VARCHAR(60), LocationID INTEGER, ComponentID INTEGER, SQLStr CLOB, Description VARCHAR(250), "
        u"ObjectProperties CLOB, SecurityLevel INTEGER DEFAULT 0, LinkTable VARCHAR(60), TargetTable VARCHAR(60), "
        u"AuthorID INTEGER, PRIMARY KEY (ID))");
    Run(u"CREATE TABLE Searches (" + id +
        u", Name VARCHAR(60), Description VARCHAR(250), SQLStr CLOB, LinkTable VARCHAR(60), ObjectProperties CLOB, "
        u"PRIMARY KEY (ID))");
    // These rows must be in Types before the resources are inserted, because those inserts find
    // their type IDs by name.
    for (const char16_t* t : {u"Record", u"Entity", u"Report", u"Grid"})
      Run(u"INSERT INTO Types (Name) VALUES ('" + std::u16string(t) + u"')");
    // Looks a type's ID up by name through a cursor, with aName bound to the ? marker. The
    // resource inserts below and the duplicate-name query in BM_DefinitionQueries both call it.
    Run(u"CREATE FUNCTION TypeID (IN aName VARCHAR(60)) RETURNS INTEGER BEGIN DECLARE Result INTEGER DEFAULT -1; "
        u"DECLARE c CURSOR FOR s; PREPARE s FROM 'SELECT ID FROM Types WHERE Name = ?'; OPEN c USING aName; FETCH "
        u"FIRST FROM c INTO Result; CLOSE c; RETURN Result; END");
    std::vector<std::u16string> kinds;
    // Ascending order matters: a foreign key points to a lower-numbered table, i - 1 or i - 30,
    // which has to exist by then.
    for (int32_t i = 1; i <= kObjects; ++i) {
      const std::u16string t = Name(i);
      std::u16string kind = u"N", extra;
      if (i <= kMasters) {
        kind = u"M";
      } else if (i <= 2 * kMasters) {
        kind = u"E";
        // An extension shares its master's key: B031 refers to B001 and B060 to B030. The
        // constraint is named ID because the extension lookups search for that name.
        extra = u", CONSTRAINT ID FOREIGN KEY (ID) REFERENCES " + Name(i - kMasters) + u" (ID)";
      } else if (i % 3 == 0) {
        kind = u"C";
        // B063 gets a constraint B062ID on its column B062ID, referring to B062. The parent is
        // always of kind N, since i - 1 is above 60 and not a multiple of 3. The child lookups
        // match on the ID ending and the 'Parent' description.
        extra = u", CONSTRAINT " + Name(i - 1) + u"ID FOREIGN KEY (" + Name(i - 1) + u"ID) REFERENCES " + Name(i - 1) +
                u" (ID) DESCRIPTION 'Parent'";
      }
      // An extension's key is a plain INTEGER, as its values have to match IDs from its master
      // rather than be generated.
      const std::u16string key = kind == u"E" ? u"ID INTEGER" : id;
      const std::u16string parent = kind == u"C" ? u", " + Name(i - 1) + u"ID INTEGER" : u"";
      Run(u"CREATE TABLE " + t + u" (" + key + u", Name VARCHAR(60)" + parent + u", PRIMARY KEY (ID)" + extra + u")");
      // One entry per table in order, so table i is found at kinds[i - 1] in the next loop.
      kinds.push_back(kind);
    }
    // The rows in one transaction (tables cannot be made in one).
    o->Database()->StartTransaction(TZQBStringsArray{}, -1);
    for (int32_t i = 1; i <= kObjects; ++i) {
      const std::u16string t = Name(i);
      const std::u16string& kind = kinds[size_t(i - 1)];
      // The %s stays in the stored script as it is, so B001 gets 'SELECT * FROM B001 %s'. Security
      // level 0 passes the SecurityLevel <= 99 filters of the definition queries.
      Run(u"INSERT INTO BusinessObjects (Name, BusObjType, SecurityLevel, Icon, ViewScript) VALUES ('" + t + u"', '" +
          kind + u"', 0, 14, 'SELECT * FROM " + t + u" %s')");
      // Odd numbers become Report resources and even ones Grid, 150 of each.
      Run(u"INSERT INTO Resources (Name, LocationID, ComponentID, LinkTable, SQLStr) VALUES ('" + t +
          u" report', TypeID('Record'), TypeID('" + (i % 2 ? u"Report" : u"Grid") + u"'), '" + t +
          u"', 'SELECT * FROM " + t + u"')");
      Run(u"INSERT INTO Searches (Name, Description, SQLStr, LinkTable) VALUES ('Open', 'the open ones', 'WHERE 1 = "
          u"1', '" + t + u"')");
    }
    o->Database()->Commit(true);
    return o;
  }();
  return db;
}

void BM_BusinessObjects_Build(benchmark::State& State) {
  World();
  int32_t made = 0;
  for (auto _ : State) {
    // Each pass must start from an empty list. The release sits inside the loop, so freeing the
    // previous pass's objects is timed as well.
    ReleaseBusinessObjects();
    InstallBusinessObjects();
    BusinessObjects()->CreateBOsFromDB();
    made = BusinessObjects()->Count();
  }
  if (made != kObjects) State.SkipWithError("wrong object count");
  // Frees the list built by the last pass, which the loop itself leaves standing.
  ReleaseBusinessObjects();
  State.SetItemsProcessed(State.iterations() * kObjects);
}
BENCHMARK(BM_BusinessObjects_Build)->Unit(benchmark::kMillisecond);

// Opens SQL on Q and reads every field of every row.
int64_t ReadAll(TZQBQuery& Q, const std::u16string& SQL) {
  // Q carries a different statement on every call, so the old one is closed and unprepared before
  // the text is replaced. Each call therefore includes a prepare.
  Q.Close();
  Q.UnPrepare();
  Q.SQL()->SetText(SQL);
  Q.Open();
  int64_t rows = 0;
  for (Q.First(); !Q.Eof(); Q.Next()) {
    // Every field is read as a string whatever its type, so the conversion is part of the cost.
    for (int32_t f = 0; f < Q.FieldCount(); ++f) benchmark::DoNotOptimize(Q.Fields(f)->AsString());
    ++rows;
  }
  Q.Close();
  return rows;
}

void BM_DefinitionQueries(benchmark::State& State) {
  TkvDBObject* db = World();
  // q takes one statement after another, while settings keeps a single prepared one and is only
  // rebound.
  TZQBQuery q(nullptr), settings(nullptr);
  for (TZQBQuery* x : {&q})
    x->SetDatabaseName(db->DatabaseName()), x->SetSessionName(db->SessionName());
  // ConfigurationSettings lives in the system database, so this component is connected there,
  // through the same session.
  settings.SetDatabaseName(SystemDatabase()->DatabaseName());
  settings.SetSessionName(db->SessionName());
  settings.SQL()->SetText(
      u"SELECT \"ID\" FROM \"ConfigurationSettings\" WHERE UPPER(\"SectionName\") = UPPER(:SectionName) AND "
      u"UPPER(\"ElementName\") = UPPER(:ElementName) AND \"StaffID\" = :UserID");
  settings.Prepare();
  const std::u16string framework =
      u"'Status', 'Types', 'Searches', 'Resources',                   'Comments', 'FileNotes', 'EditHistory', 'Links'";
  int64_t rows = 0;
  for (auto _ : State) {
    // World() inserts its rows without DisplayScript or ListScript, so they are null and this
    // filter drops them.
    rows = ReadAll(q, u" SELECT \r    Name, DisplayScript, ListScript \r FROM BusinessObjects \r WHERE DisplayScript "
                      u"IS NOT NULL   AND ListScript IS NOT NULL ");
    ReadAll(q, u" SELECT * FROM BusinessObjects WHERE Name IN ('Comments', 'FileNotes', 'EditHistory', 'Links') ");
    ReadAll(q, u" SELECT * FROM BusinessObjects WHERE (BusObjType = 'H'  OR Name IN ('Status', 'Types', 'Searches', "
               u"'Resources') )  AND NOT Name IN ('Comments', 'FileNotes', 'EditHistory', 'Links')  AND "
               u"SecurityLevel <= 99 ");
    for (const char16_t* kind : {u"M", u"E", u"N", u"C"}) {
      // The names are gathered first and q is closed before the lookups, because ReadAll reuses q.
      // Calling it inside the row loop would replace the result still being walked.
      std::vector<std::u16string> names;
      q.Close();
      q.UnPrepare();
      q.SQL()->SetText(u" SELECT * FROM BusinessObjects WHERE BusObjType = '" + std::u16string(kind) +
                       u"'  AND SecurityLevel <= 99  AND NOT Name IN (" + framework + u") ");
      q.Open();
      for (q.First(); !q.Eof(); q.Next()) {
        for (int32_t f = 0; f < q.FieldCount(); ++f) benchmark::DoNotOptimize(q.Fields(f)->AsString());
        names.push_back(q.FieldByName(u"Name")->AsString());
      }
      q.Close();
      for (const std::u16string& n : names) {
        // The saved position, Top and Left.
        for (const char16_t* key : {u"Top", u"Left"}) {
          settings.ParamByName(u"SectionName")->SetValue(Variant(n));
          settings.ParamByName(u"ElementName")->SetValue(Variant(std::u16string(key)));
          settings.ParamByName(u"UserID")->SetValue(Variant(0));
          settings.Open();
          // Only the presence of a row is asked for, as an object may have no saved position.
          benchmark::DoNotOptimize(settings.IsEmpty());
          settings.Close();
        }
        // Only kinds E and C have constraints to look up, two statements each: 30 and 80 objects
        // give 220 queries per pass, each with its own text and prepare.
        if (kind[0] == u'E') {
          ReadAll(q, u" SELECT TargetTable FROM Information.Constraints  WHERE TableName = '" + n +
                         u"' and Name = 'ID' ");
          // Asks for the same rows as the statement before it with the conditions swapped, and is
          // run as a statement of its own.
          ReadAll(q, u" SELECT TargetTable  FROM Information.Constraints  WHERE Name = 'ID' AND TableName = '" + n +
                         u"' ");
        } else if (kind[0] == u'C') {
          ReadAll(q, u" SELECT TargetTable  FROM Information.Constraints  WHERE TableName = '" + n +
                         u"' AND Name LIKE '%ID'  AND Description LIKE '%Parent%' ");
          ReadAll(q, u" SELECT TargetTable, Name  FROM Information.Constraints WHERE Description = 'Parent' AND "
                     u"TableName = '" + n + u"' ");
        }
      }
    }
    // World() gives each resource its own name, so its 150 Report rows form groups of one and
    // HAVING removes them; the grouping work is still done.
    ReadAll(q, u" SELECT  Name, COUNT(*) as \"Count\",  LIST(CAST(ID AS VARCHAR)) as IDs  FROM Resources  WHERE "
               u"ComponentID = TypeID('Report')  GROUP BY Name  HAVING \"Count\" > 1");
    // Types is joined twice, once for the location's name and once for the component's. The left
    // joins keep a resource whose IDs match no type.
    ReadAll(q, u" SELECT \r  ID, \r  Name, \r  SQLStr, \r  ObjectProperties, \r  LinkTable, \r  TargetTable,\r  "
               u"Description, \r  AuthorID, \r  LocationID, \r  T.Name as Location, \r  T1.Name as Component, \r  "
               u"ComponentID, \r  SecurityLevel \r FROM Resources R \r LEFT JOIN Types T ON T.ID = R.LocationID \r LEFT "
               u"JOIN Types T1 ON T1.ID = R.ComponentID \r WHERE SecurityLevel <= 99 \r AND ((LinkTable IN \r    "
               u"(SELECT Name FROM BusinessObjects\r     WHERE SecurityLevel <= 99))\r     OR (LinkTable IS NULL)) \r "
               u"ORDER BY Name ");
    // Name and description are joined for display: 'Open' with 'the open ones' becomes 'Open: the
    // open ones'. COALESCE leaves the bare name when there is no description.
    ReadAll(q, u" SELECT \r    ID, \r    LinkTable, \r    \"Name\" \r    + COALESCE(CAST(': ' + Description AS "
               u"VARCHAR(25)), '') as \"Name\", \r    SQLStr, \r    ObjectProperties \r FROM Searches  \r ORDER BY "
               u"LinkTable, Name ");
    // Of the constraints World() makes, the 80 child ones remain: those of the extensions are
    // named ID and carry no description. A table without a BusinessObjects row gets icon -1.
    ReadAll(q, u" SELECT \r   TargetTable, \r   TableName, \r   Name, \r   COALESCE(BO.Icon, -1) as Icon \r FROM "
               u"Information.Constraints I \r LEFT JOIN BusinessObjects BO ON BO.Name = I.TableName \r WHERE \"Type\" "
               u"= 'Foreign Key' \r AND NOT Name IN ('ID', 'AuthorID', 'LinkTable') \r AND Description IN "
               u"('Default', 'Parent') \r AND NOT TableName = TargetTable \r ORDER BY TableName ");
    ReadAll(q, u" SELECT Name, Description  FROM Information.Procedures  WHERE (Description LIKE '%Type=Record%'  OR "
               u"Description LIKE '%Type=Entity%')  ORDER BY Name ");
    ReadAll(q, u" SELECT \r   ID, \r   SectionName as TableName, \r   Value as RecentList\r FROM "
               u"SystemDB.ConfigurationSettings \r WHERE ElementName = 'EntityRecentList' \r AND StaffID = 2 \r AND "
               u"SectionName IN (SELECT Name FROM BusinessObjects) \r ORDER BY SectionName ");
    ReadAll(q, u"SELECT Name, \"Description\" \r FROM Information.Tables\r WHERE Description <> '' \r ORDER BY Name ");
  }
  benchmark::DoNotOptimize(rows);
  State.SetItemsProcessed(State.iterations() * kObjects);
}
BENCHMARK(BM_DefinitionQueries)->Unit(benchmark::kMillisecond);
ZQB_BENCH_PEER("BM_BusinessObjects_Build", "BM_DefinitionQueries");

}  // namespace
