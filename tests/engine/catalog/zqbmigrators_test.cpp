// Migrators: the migration sequence over the test migrator module (tables
// Customers with three rows and Orders without rows, prepared inserts), its
// statements going to a target double; only statements of each step's kind
// are run; the record form, CREATE text and references to the module.
#include "engine/catalog/zqbmigrators.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/foundation/zqbstrlist.h"
#include "tests/engine/catalog/zqbcatalogsupport.h"
#include "tests/engine/catalog/zqbconfigtables.h"
#include "tests/engine/catalog/zqbmodulesupport.h"

namespace zqbmigrators_test {

using namespace zqbcatalogtest;
using namespace zqbmoduletest;

namespace {

// Records what a migration asks of its target database.
class TTarget : public TZQBMigrationTarget {
 public:
  // One list takes the calls of every callback, so a test can compare the order across statements,
  // opens, prepares and rows. Each callback writes its own prefix, and plain statements go in
  // unchanged.
  std::vector<std::u16string> Log;
  int32_t CancelAtRow = 0;  // Progress answers False at this row (0: never)
  // When false, even a CREATE TABLE is answered with False. The migration by tables then leaves
  // out the table's OPEN, PREPARE and rows but goes on with the remaining statements.
  bool CreatesTables = true;
  // Shared by PrepareInsert and ExecutePrepared: the first hands it out by reference, the
  // migration fills it row by row, and the second reads it back.
  TZQBParamValues Prepared{1};

  // The first parameter gets "prod" and later ones "other", so a test can tell from the value
  // which index was passed.
  void AssignParam(int32_t Index, TZQBParamValue& Param) override {
    Log.push_back(u"PARAM " + Param.Name());
    Param.SetAsString(Index == 0 ? u"prod" : u"other");
  }
  // The answer tells the migration whether a table was created. The match is exact in case and
  // position: "CREATE TABLE ..." gives True, while "CREATE table \"Orders\"" or text with leading
  // blanks is logged but gives False.
  bool ExecuteStatement(const std::u16string& Statement) override {
    Log.push_back(Statement);
    return CreatesTables && Statement.rfind(u"CREATE TABLE", 0) == 0;
  }
  void OpenObject(const std::u16string& ObjectName) override {
    Log.push_back(u"OPEN " + ObjectName);
  }
  // The caller keeps the returned reference and writes the row values through it, so this must be
  // the member and not a copy.
  TZQBParamValues& PrepareInsert(const std::u16string& Statement) override {
    Log.push_back(u"PREPARE " + Statement);
    return Prepared;
  }
  // Reads ID at the moment of execution. The lines ROW 1, ROW 2, ROW 3 therefore prove that the
  // parameter was set anew before each call.
  void ExecutePrepared() override {
    Log.push_back(u"ROW " + Prepared.FindByName(u"ID")->AsString());
  }
  // With CancelAtRow 2, row 1 answers True because 1 < 2, and row 2 answers False. The default 0
  // is tested first, as otherwise no row would ever pass.
  bool Progress(const std::u16string&, int32_t Row, int32_t) override {
    return CancelAtRow == 0 || Row < CancelAtRow;
  }
};

// A migrator that can drive the module by tables, without prepared
// inserts, or answer statements of its own.
class TTestMigrator : public TZQBMigrator {
 public:
  using TZQBMigrator::TZQBMigrator;
  // Makes GetObjectMigratorModule answer False, which sends Migrate down the path by tables
  // instead of by objects.
  bool ByTables = false;
  // Makes GetInsertParamsMigratorModule answer False, so each row arrives as a complete INSERT
  // through ExecuteStatement and nothing is prepared.
  bool PlainInserts = false;
  std::u16string TableStatement;   // replaces the module's CREATE TABLE text when set
  std::u16string InsertStatement;  // replaces the module's INSERT text when set

  bool GetObjectMigratorModule() override {
    return !ByTables && TZQBMigrator::GetObjectMigratorModule();
  }
  bool GetInsertParamsMigratorModule() override {
    return !PlainInserts && TZQBMigrator::GetInsertParamsMigratorModule();
  }
  // The module is still asked first, so its call takes place as usual and only the resulting text
  // is swapped. An empty TableStatement keeps the module's own text.
  void GetCreateTableStatement(const std::u16string& TableName,
                               std::u16string& Statement) override {
    TZQBMigrator::GetCreateTableStatement(TableName, Statement);
    if (!TableStatement.empty()) Statement = TableStatement;
  }
  void GetInsertStatement(const std::u16string& TableName, std::u16string& Statement) override {
    TZQBMigrator::GetInsertStatement(TableName, Statement);
    if (!InsertStatement.empty()) Statement = InsertStatement;
  }
};

// A configuration with the test module and one migrator bound to it. Config is declared first
// because Module's initializer uses it, and members are initialized in the order of declaration.
struct TFixture {
  std::unique_ptr<TZQBConfig> Config = NewConfig(1);
  TZQBModule* Module = AddModule(*Config, u"MigModule", MigratorModule());
  TTestMigrator* Migrator = nullptr;

  TFixture() {
    auto migrator = std::make_unique<TTestMigrator>(Config.get());
    migrator->SetName(u"FromDemo");
    migrator->SetModule(Module);
    // The unique_ptr gives up the migrator only after Add has returned, so an exception before
    // that point still frees it. Afterwards Migrator is a plain pointer that does not own the
    // object.
    Config->Migrators()->Add(migrator.get());
    Migrator = migrator.release();
  }
  // Checks both ends of the connection: the migrator's handle is back to 0 and the module counts
  // no open instance. It has to hold after success, cancellation and errors alike.
  void ExpectClosed() const {
    EXPECT_EQ(Migrator->ModuleHandle(), 0u);
    EXPECT_EQ(Module->ModuleInstanceCount(), 0);
  }
};

using TLines = std::vector<std::u16string>;

// Both belong to Customers. In the expected logs they follow that table's own work and are absent
// when the migration starts at Orders.
const TLines IndexesAndTriggers = {u"CREATE INDEX \"ByName\" ON \"Customers\" (\"ID\")",
                                   u"CREATE TRIGGER \"Audit\" AFTER INSERT ON \"Customers\""};

TLines Join(std::initializer_list<TLines> Parts) {
  TLines all;
  for (const TLines& part : Parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

TEST(MigratorTest, ByObjectsWithoutRows) {
  TFixture f;
  TTarget target;
  // The parameter is given as "source" and logged as "Source", so the lookup ignores case and the
  // log shows the module's spelling. The ALTER statements form a second pass after all the CREATE
  // statements.
  EXPECT_TRUE(f.Migrator->Migrate(target, {u"source"}, false, u""));
  EXPECT_EQ(target.Log, Join({{u"PARAM Source", u"CREATE TABLE \"Customers\"",
                               u"CREATE table \"Orders\"", u"CREATE VIEW \"Cust,View\""},
                              IndexesAndTriggers,
                              {u"ALTER TABLE \"Customers\"", u"ALTER table \"Orders\"",
                               u"ALTER VIEW \"Cust,View\""}}));
  // The assigned values can still be read after Migrate has closed the module.
  ASSERT_EQ(f.Migrator->ParamValues().Count(), 1);
  EXPECT_EQ(f.Migrator->ParamValues().Params(0)->AsString(), u"prod");
  f.ExpectClosed();
}

TEST(MigratorTest, ByTablesWithPreparedInserts) {
  TFixture f;
  f.Migrator->ByTables = true;
  TTarget target;
  EXPECT_TRUE(f.Migrator->Migrate(target, {}, true, u""));
  // The parameter statement is asked for and prepared once per table, also
  // for a table without rows.
  EXPECT_EQ(target.Log,
            Join({{u"CREATE TABLE \"Customers\" (\"ID\" INTEGER)", u"OPEN Customers",
                   u"PREPARE INSERT INTO \"Customers\" VALUES (:ID)", u"ROW 1", u"ROW 2", u"ROW 3"},
                  IndexesAndTriggers,
                  {u"CREATE TABLE \"Orders\" (\"ID\" INTEGER)", u"OPEN Orders",
                   u"PREPARE INSERT INTO \"Orders\" VALUES (:ID)",
                   u"CREATE VIEW \"Cust,View\" AS SELECT * FROM \"Customers\"",
                   u"CREATE FUNCTION \"F1\"", u"CREATE PROCEDURE \"P1\""}}));
  f.ExpectClosed();
}

TEST(MigratorTest, ByTablesVariants) {
  struct TCase {
    const char* Name;
    bool PlainInserts;
    bool CreatesTables;
    std::u16string StartTable;
    int32_t CancelAtRow;
    // Only the cancelled case expects False. A start table that is not found counts as completed,
    // with an empty log.
    bool Completed;
    TLines Log;
  } cases[] = {
      {"plain inserts", true, true, u"", 0, true,
       Join({{u"CREATE TABLE \"Customers\" (\"ID\" INTEGER)", u"OPEN Customers",
              u"INSERT INTO \"Customers\" VALUES (1)", u"INSERT INTO \"Customers\" VALUES (1)",
              u"INSERT INTO \"Customers\" VALUES (1)"},
             IndexesAndTriggers,
             {u"CREATE TABLE \"Orders\" (\"ID\" INTEGER)", u"OPEN Orders",
              u"CREATE VIEW \"Cust,View\" AS SELECT * FROM \"Customers\"",
              u"CREATE FUNCTION \"F1\"", u"CREATE PROCEDURE \"P1\""}})},
      {"no table created, no rows", false, false, u"", 0, true,
       Join({{u"CREATE TABLE \"Customers\" (\"ID\" INTEGER)"},
             IndexesAndTriggers,
             {u"CREATE TABLE \"Orders\" (\"ID\" INTEGER)",
              u"CREATE VIEW \"Cust,View\" AS SELECT * FROM \"Customers\"",
              u"CREATE FUNCTION \"F1\"", u"CREATE PROCEDURE \"P1\""}})},
      {"from the second table",
       false,
       true,
       u"orders",
       0,
       true,
       {u"CREATE TABLE \"Orders\" (\"ID\" INTEGER)", u"OPEN Orders",
        u"PREPARE INSERT INTO \"Orders\" VALUES (:ID)",
        u"CREATE VIEW \"Cust,View\" AS SELECT * FROM \"Customers\"", u"CREATE FUNCTION \"F1\"",
        u"CREATE PROCEDURE \"P1\""}},
      {"start table missing", false, true, u"Nope", 0, true, {}},
      {"cancelled after the second row",
       false,
       true,
       u"",
       2,
       false,
       {u"CREATE TABLE \"Customers\" (\"ID\" INTEGER)", u"OPEN Customers",
        u"PREPARE INSERT INTO \"Customers\" VALUES (:ID)", u"ROW 1", u"ROW 2"}},
  };
  // Each case gets a new fixture and target, so no module state, parameter or log line carries
  // over from the case before.
  for (const TCase& c : cases) {
    TFixture f;
    f.Migrator->ByTables = true;
    f.Migrator->PlainInserts = c.PlainInserts;
    TTarget target;
    target.CreatesTables = c.CreatesTables;
    target.CancelAtRow = c.CancelAtRow;
    EXPECT_EQ(f.Migrator->Migrate(target, {}, true, c.StartTable), c.Completed) << c.Name;
    EXPECT_EQ(target.Log, c.Log) << c.Name;
    f.ExpectClosed();
  }
}

TEST(MigratorTest, ByObjectsStartsAtItsTableAndSkipsThePostPassWhenItIsMissing) {
  {
    TFixture f;
    TTarget target;
    // The start table is found regardless of case. It limits only the first pass: the ALTER pass
    // still covers Customers, which comes before the start table.
    EXPECT_TRUE(f.Migrator->Migrate(target, {}, false, u"ORDERS"));
    EXPECT_EQ(target.Log, (TLines{u"CREATE table \"Orders\"", u"CREATE VIEW \"Cust,View\"",
                                  u"ALTER TABLE \"Customers\"", u"ALTER table \"Orders\"",
                                  u"ALTER VIEW \"Cust,View\""}));
  }
  {
    TFixture f;
    TTarget target;
    // A view is not a start table.
    EXPECT_TRUE(f.Migrator->Migrate(target, {}, false, u"Cust,View"));
    EXPECT_TRUE(target.Log.empty());
    f.ExpectClosed();
  }
}

TEST(MigratorTest, AFailingModuleCallEndsTheMigrationAndClosesTheModule) {
  // By objects every item's rows are asked for; the module has no rows
  // for its view and says so.
  TFixture f;
  TTarget target;
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { f.Migrator->Migrate(target, {}, true, u""); }, &message), 202);
  EXPECT_NE(message.find(u"No such table"), std::u16string::npos) << U8(message);
  // The view is opened before its rows are asked for, so the OPEN line is the last entry when the
  // module call fails.
  EXPECT_EQ(target.Log.back(), u"OPEN Cust,View");
  f.ExpectClosed();
  // A parameter the module does not have: 401 before anything is created.
  TTarget other;
  EXPECT_EQ(ErrorCodeOf(
                [&] {
                  f.Migrator->Migrate(other, {u"Source", u"Nope"}, false, u"");
                },
                &message),
            401);
  // Parameters are handled in the order given: Source is already assigned when the lookup of Nope
  // fails, and no CREATE statement has been sent by then.
  EXPECT_EQ(other.Log, (TLines{u"PARAM Source"}));
  f.ExpectClosed();
}

TEST(MigratorTest, OnlyStatementsOfTheStepsKindRun) {
  struct TCase {
    std::u16string Table;
    std::u16string Insert;
    bool Refused;
  } cases[] = {
      {u"DROP TABLE \"Customers\"", u"", true},
      {u"CREATE USER \"Intruder\" PASSWORD 'x'", u"", true},
      {u"GRANT ALL ON \"Customers\" TO \"Public\"", u"", true},
      {u"SCRIPT BEGIN END", u"", true},
      {u"CREATE VIEW \"V\" AS SELECT 1", u"", true},
      {u"  create   table \"T\" (\"A\" INTEGER)", u"", false},
      {u"", u"DELETE FROM \"Customers\"", true},
      {u"", u"UPDATE \"Customers\" SET \"ID\" = 0", true},
  };
  for (const TCase& c : cases) {
    TFixture f;
    f.Migrator->ByTables = true;
    // With plain inserts the replaced INSERT text would reach ExecuteStatement and show up in the
    // log if it were let through.
    f.Migrator->PlainInserts = true;
    f.Migrator->TableStatement = c.Table;
    f.Migrator->InsertStatement = c.Insert;
    TTarget target;
    std::u16string message;
    // The accepted case, "  create   table", shows that the check ignores case and extra blanks.
    // The target answers False to that spelling, so no rows follow and the result is 0.
    EXPECT_EQ(ErrorCodeOf([&] { f.Migrator->Migrate(target, {}, true, u""); }, &message),
              c.Refused ? 202 : 0)
        << U8(c.Table + c.Insert);
    if (c.Refused) {
      EXPECT_NE(message.find(u"(Module execution error: the statement for "), std::u16string::npos)
          << U8(message);
      // A refused statement must never have reached the target. Each refused case fills just one
      // of the two texts, and the other stays empty.
      for (const std::u16string& line : target.Log)
        EXPECT_TRUE(line != c.Table && line != c.Insert) << U8(line);
    }
    f.ExpectClosed();
  }
}

TEST(MigratorTest, RecordTextAndModuleReference) {
  TFixture f;
  f.Config->SetVersion(ZQBCurrentConfigVersion);
  f.Migrator->SetDescription(u"From the demo  ");
  // The two blanks at the end of the description do not appear in the CREATE text.
  EXPECT_EQ(f.Migrator->GetCreateSQL(false, false, false),
            u"CREATE MIGRATOR \"FromDemo\"\r\nMODULE \"MigModule\"\r\nDESCRIPTION 'From the demo'");
  EXPECT_EQ(f.Migrator->GetDropSQL(false, false), u"DROP MIGRATOR \"FromDemo\"");
  const TBytes tail = TRecord().Str(u"MigModule").Bytes();
  const TBytes record = SavedBytes(*f.Migrator);
  // The module name is the last field of the record, so comparing the final bytes is enough and
  // the fields before it need not be spelled out here.
  EXPECT_EQ(TBytes(record.end() - tail.size(), record.end()), tail);
  const TBytes crc = SavedBytes(*f.Migrator, true);
  EXPECT_EQ(TBytes(crc.end() - tail.size(), crc.end()), tail);
  // The configuration body carries it and reads it back.
  const TBytes body = SavedBytes(*f.Config);
  auto other = NewConfig(1);
  TZQBMemoryStream stream(1);
  FillStream(stream, body);
  other->Load(stream);
  // The whole body has to be consumed; a field read with the wrong length would leave the position
  // short of the end or past the migrator's data.
  EXPECT_EQ(stream.Position(), stream.Size());
  ASSERT_EQ(other->Migrators()->Count(), 1);
  EXPECT_EQ(other->Migrators()->GetMigrator(0)->ModuleName(), u"MigModule");
  // Saving the loaded copy must give the same bytes again, which also covers fields not checked
  // one by one.
  EXPECT_EQ(SavedBytes(*other), body);
  // The migrator depends on its module and follows its renaming.
  f.Module->UpdateDependencies();
  ASSERT_EQ(f.Module->GetDependencies()->Count(), 1);
  EXPECT_EQ(f.Module->GetDependencies()->Object(0), f.Migrator);
  f.Module->AlterDependencies(u"Renamed");
  EXPECT_EQ(f.Migrator->ModuleName(), u"Renamed");
  // A module that does not exist: 401.
  TZQBMigrator orphan(f.Config.get());
  orphan.SetName(u"Orphan");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { orphan.GetCreateSQL(false, false, false); }, &message), 401);
  EXPECT_EQ(ErrorCodeOf([&] { orphan.OpenModule(); }), 401);
  // A failed OpenModule leaves the handle at 0, as if it had never been tried.
  EXPECT_EQ(orphan.ModuleHandle(), 0u);
}

TEST(MigratorTest, SystemTables) {
  TZQBMigrators migrators;
  EXPECT_EQ(zqbconfigtabletest::TableLayout(migrators),
            "Name:1(40)i Description:3 ModuleName:1(255)i CreateSQL:3i DropSQL:3i | Name");
  TZQBMigratorParams params;
  EXPECT_EQ(zqbconfigtabletest::TableLayout(params),
            "Name:1(40)i Mode:1(15)i Type:1(30)i Collation:1(40)i Length:6 Precision:6 Scale:6 "
            "DefaultValue:1(60) OrdinalPos:6 | Name");
  TZQBMigratorTables tables;
  TZQBMigratorViews views;
  TZQBMigratorFunctions functions;
  TZQBMigratorProcedures procedures;
  // These four collections share one layout, a single Name column, so a loop checks them and the
  // table name identifies a failure.
  for (TZQBConfigObjects* kind :
       std::initializer_list<TZQBConfigObjects*>{&tables, &views, &functions, &procedures})
    EXPECT_EQ(zqbconfigtabletest::TableLayout(*kind), "Name:1(40)i | Name")
        << U8(kind->GetTableName());
  EXPECT_EQ(procedures.GetTableName(), u"MigratorProcedures");
  EXPECT_EQ(GetMigratorParamModeName(0), u"Unknown");
  EXPECT_EQ(GetMigratorParamModeName(3), u"InOut");
  // A mode above the known range gives an empty name, whereas 0 has the name Unknown.
  EXPECT_EQ(GetMigratorParamModeName(4), u"");
}

}  // namespace zqbmigrators_test
