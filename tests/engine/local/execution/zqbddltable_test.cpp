// Table definitions in SQL: CREATE, ALTER, DROP and RENAME TABLE run through
// the evaluator's handlers into the database manager, with their columns,
// constraints, default constraint names and column positions; a refused
// statement leaves the catalogue and the files as they were and is logged
// with its function code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtables.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbdatabases.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/evaluator/zqblocalevaluator.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/local/session/zqbconfigmgr.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/services/zqblogmgr.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbreadfile.h"

namespace {

using zqbstmttest::ErrorCodeOf;
using zqbstmttest::U16;
using zqbstmttest::U8;

// The bytes of every file under a folder, by path.
using TFolderBytes = std::map<std::string, std::string>;

TFolderBytes ReadFolder(const std::string& Folder) {
  TFolderBytes result;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Folder)) {
    if (!entry.is_regular_file()) continue;
    result[entry.path().string()] = zqbtest::ReadFileText(entry.path());
  }
  return result;
}

// The names of the files that differ between two readings (added, gone or
// changed), among those whose name contains one of Parts (all: empty).
std::vector<std::string> Differences(const TFolderBytes& Before, const TFolderBytes& After,
                                     const std::vector<std::string>& Parts = {}) {
  auto wanted = [&](const std::string& Name) {
    if (Parts.empty()) return true;
    for (const std::string& part : Parts)
      if (Name.find(part) != std::string::npos) return true;
    return false;
  };
  std::vector<std::string> names;
  for (const auto& [name, bytes] : Before) {
    auto found = After.find(name);
    if (wanted(name) && (found == After.end() || found->second != bytes)) names.push_back(name);
  }
  for (const auto& [name, bytes] : After)
    if (wanted(name) && Before.find(name) == Before.end()) names.push_back(name);
  return names;
}

class TableDDL : public zqbstmttest::TStatementWorld {
 protected:
  TZQBBaseTable* Table(const std::u16string& Name) {
    TZQBCatalog* catalog = Db().Catalog();
    return catalog->FindTable(catalog->DefaultSchema(), Name, nullptr, false, true);
  }
  // The user columns of a table in position order.
  std::vector<std::string> ColumnNames(const std::u16string& Name) {
    std::vector<std::string> names;
    TZQBColumns* columns = Table(Name)->Columns();
    for (int32_t i = 0; i < columns->Count(); ++i)
      if (!columns->GetColumn(i)->Hidden()) names.push_back(U8(columns->GetColumn(i)->Name()));
    return names;
  }
  // Every constraint of a table, hidden ones included, in order.
  std::vector<std::string> ConstraintNames(const std::u16string& Name) {
    std::vector<std::string> names;
    TZQBConstraints* constraints = Table(Name)->Constraints();
    for (int32_t i = 0; i < constraints->Count(); ++i)
      names.push_back(U8(constraints->GetConstraint(i)->Name()));
    return names;
  }
  TZQBConstraint* Constraint(const std::u16string& TableName, const std::u16string& Name) {
    return static_cast<TZQBConstraint*>(Table(TableName)->Constraints()->FindByName(Name, false));
  }
  // The column names of a query's result cursor, hidden ones left out.
  std::vector<std::string> ResultColumns(const std::string& Text) {
    auto statement = Prepare(Text);
    std::unique_ptr<TZQBCursor> result(statement->Execute());
    std::vector<std::string> names;
    for (int32_t i = 0; i < result->Columns()->Count(); ++i) {
      TZQBColumn* column = result->Columns()->GetColumn(i);
      if (!column->Hidden()) names.push_back(U8(column->Name()));
    }
    return names;
  }
  // The code of the engine error a statement raises (its text in Message).
  int32_t Refused(const std::string& Text, std::u16string* Message = nullptr) {
    return ErrorCodeOf([&] { Run(Text); }, Message);
  }
  // The events of the configuration's log with Category and FunctionCode.
  struct TEvent {
    int32_t ErrorCode;
    std::string Description;
  };
  std::vector<TEvent> Events(int32_t Category, int32_t FunctionCode) {
    std::vector<TEvent> found;
    TZQBLogManager& log = *Session().LogManager();
    TZQBLogEvent event(&log);
    log.BeginRead();
    for (bool more = log.First(event); more; more = log.Next(event))
      if (event.Category == Category && event.FunctionCode == FunctionCode)
        found.push_back({event.ErrorCode, U8(event.Description)});
    log.EndRead();
    return found;
  }
};

// A table-level UNIQUE and CHECK take the lowest free number, one written
// inside a column definition the column's name; a table without a primary
// key has the hidden one.
TEST_F(TableDDL, DefaultConstraintNames) {
  Run("CREATE TABLE \"k\" (\"a\" INTEGER UNIQUE, \"b\" INTEGER, UNIQUE (\"b\"), "
      "CHECK (\"b\" > 0))");
  EXPECT_EQ(ConstraintNames(u"k"),
            (std::vector<std::string>{"UniqueKey_a", "UniqueKey_1", "Check_1", "__PrimaryKey"}));
  EXPECT_EQ(Table(u"k")->Constraints()->FindByName(u"UNIQUEKEY_A", false) != nullptr, true);
  // Each key has its enforcing index, named like the constraint.
  TZQBConstraint* unique = Constraint(u"k", u"UniqueKey_1");
  ASSERT_NE(unique, nullptr);
  EXPECT_EQ(U8(unique->GetEnforcingIndex()->Name()), "UniqueKey_1");
  EXPECT_EQ(unique->GetEnforcingIndex()->IndexType(), ZQBIndexUnique);
  // A PRIMARY KEY inside a column definition is "PrimaryKey", and so is its
  // index; no hidden key then.
  Run("CREATE TABLE \"p\" (\"id\" INTEGER PRIMARY KEY, \"v\" INTEGER)");
  EXPECT_EQ(ConstraintNames(u"p"), std::vector<std::string>{"PrimaryKey"});
  EXPECT_EQ(U8(Constraint(u"p", u"PrimaryKey")->GetEnforcingIndex()->Name()), "PrimaryKey");
  EXPECT_EQ(Constraint(u"p", u"PrimaryKey")->GetEnforcingIndex()->IndexType(), ZQBIndexPrimaryKey);

  // The lowest free number, compared ignoring case: with UniqueKey_1 renamed,
  // the next unnamed one takes 1 again; a name taken in another case counts.
  Run("CREATE TABLE \"m\" (\"a\" INTEGER, \"b\" INTEGER, \"c\" INTEGER, "
      "CONSTRAINT \"UNIQUEKEY_1\" UNIQUE (\"a\"), UNIQUE (\"b\"), UNIQUE (\"c\"), "
      "PRIMARY KEY (\"a\"))");
  EXPECT_EQ(ConstraintNames(u"m"),
            (std::vector<std::string>{"UNIQUEKEY_1", "UniqueKey_2", "UniqueKey_3", "PrimaryKey"}));
  Run("ALTER TABLE \"m\" RENAME CONSTRAINT \"UNIQUEKEY_1\" TO \"First\"");
  Run("ALTER TABLE \"m\" ADD UNIQUE (\"b\", \"c\")");
  EXPECT_EQ(ConstraintNames(u"m"), (std::vector<std::string>{"First", "UniqueKey_2", "UniqueKey_3",
                                                             "PrimaryKey", "UniqueKey_1"}));
}

// Column positions: MOVE TO n puts the column in front of the column that
// held n (the count or more: last; below 1: first); ADD ... AT n likewise.
// The rows follow their columns through every rebuild.
TEST_F(TableDDL, ColumnPositions) {
  struct TCase {
    std::string Change;
    std::vector<std::string> Columns;
  };
  const std::vector<TCase> cases = {
      {"ALTER COLUMN \"a\" MOVE TO 3", {"b", "a", "c"}},
      {"ALTER COLUMN \"a\" MOVE TO 99", {"b", "c", "a"}},
      {"ALTER COLUMN \"c\" MOVE TO 1", {"c", "a", "b"}},
      {"ALTER COLUMN \"b\" MOVE TO 2", {"a", "b", "c"}},
      {"ALTER COLUMN \"c\" MOVE TO 0", {"c", "a", "b"}},
      {"ADD COLUMN \"d\" INTEGER AT 0", {"d", "a", "b", "c"}},
      {"ADD COLUMN \"d\" INTEGER AT 2", {"a", "d", "b", "c"}},
      {"ADD COLUMN \"d\" INTEGER AT 99", {"a", "b", "c", "d"}},
      {"ADD COLUMN \"d\" INTEGER", {"a", "b", "c", "d"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Change);
    Run("CREATE TABLE \"t\" (\"a\" INTEGER, \"b\" VARCHAR(10), \"c\" INTEGER)");
    Run("INSERT INTO \"t\" (\"a\", \"b\", \"c\") VALUES (1, 'x', 3)");
    Run("ALTER TABLE \"t\" " + c.Change);
    EXPECT_EQ(ColumnNames(u"t"), c.Columns);
    EXPECT_EQ(ResultColumns("SELECT * FROM \"t\""), c.Columns);
    EXPECT_EQ(Column(u"t", u"a"), std::vector<std::string>{"1"});
    EXPECT_EQ(Column(u"t", u"b"), std::vector<std::string>{"x"});
    EXPECT_EQ(Column(u"t", u"c"), std::vector<std::string>{"3"});
    Run("DROP TABLE \"t\"");
  }
}

// A move to where the column already stands changes nothing and asks for no
// rebuild: the table's files keep every byte.
TEST_F(TableDDL, AMoveInPlaceRebuildsNothing) {
  Run("CREATE TABLE \"t\" (\"a\" INTEGER, \"b\" INTEGER, \"c\" INTEGER)");
  Run("INSERT INTO \"t\" VALUES (1, 2, 3)");
  const TFolderBytes before = ReadFolder(Path("db"));
  Run("ALTER TABLE \"t\" ALTER COLUMN \"b\" MOVE TO 2");
  Run("ALTER TABLE \"t\" ALTER COLUMN \"b\" MOVE TO 3");
  EXPECT_EQ(ColumnNames(u"t"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Column(u"t", u"b"), std::vector<std::string>{"2"});
  const TFolderBytes after = ReadFolder(Path("db"));
  EXPECT_EQ(Differences(before, after, {".ZQBTbl", ".ZQBIdx"}), std::vector<std::string>{});
}

// CREATE TABLE AS: the query's columns, with or without its rows.
TEST_F(TableDDL, CreateTableAsQuery) {
  Run("CREATE TABLE \"t\" (\"a\" INTEGER, \"b\" VARCHAR(10), \"c\" INTEGER)");
  Run("INSERT INTO \"t\" VALUES (1, 'x', 3), (2, 'y', 4)");
  Run("CREATE TABLE \"t2\" AS SELECT * FROM \"t\" WITH NO DATA");
  EXPECT_EQ(ColumnNames(u"t2"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Table(u"t2")->Columns()->FindColumn(u"b", true)->Length(), 10);
  EXPECT_TRUE(Column(u"t2", u"a").empty());
  Run("CREATE TABLE \"t3\" AS SELECT \"c\", \"a\" FROM \"t\" WHERE \"a\" = 2 WITH DATA");
  EXPECT_EQ(ColumnNames(u"t3"), (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(Column(u"t3", u"c"), std::vector<std::string>{"4"});
  // The table options written with AS are accepted and not applied; a
  // warning says so.
  Run("CREATE TABLE \"t4\" AS SELECT * FROM \"t\" WITH NO DATA DESCRIPTION 'ignored'");
  EXPECT_EQ(U8(Table(u"t4")->Description()), "");
  const auto warnings = Events(1, 120);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].Description.find("t4"), std::string::npos) << warnings[0].Description;
}

// LIKE copies the visible columns only: no __RowID, no constraint, index or
// trigger; an identity column becomes plain without INCLUDING IDENTITY, a
// default and a generated expression stay only with their INCLUDING.
TEST_F(TableDDL, LikeCopiesColumns) {
  Run("CREATE TABLE \"s\" (\"id\" INTEGER GENERATED ALWAYS AS IDENTITY (START WITH 5, INCREMENT "
      "BY 2), \"d\" INTEGER DEFAULT 7, \"g\" INTEGER GENERATED ALWAYS AS (\"d\" * 2), "
      "\"n\" VARCHAR(20) NOT NULL, PRIMARY KEY (\"id\"))");
  Run("CREATE TABLE \"plain\" (LIKE \"s\")");
  EXPECT_EQ(ColumnNames(u"plain"), (std::vector<std::string>{"id", "d", "g", "n"}));
  TZQBColumns* plain = Table(u"plain")->Columns();
  EXPECT_FALSE(plain->FindColumn(u"id", true)->Identity());
  EXPECT_EQ(plain->FindColumn(u"id", true)->SeedValue(), 0);
  EXPECT_EQ(plain->FindColumn(u"id", true)->IncrementValue(), 0);
  EXPECT_FALSE(plain->FindColumn(u"d", true)->Defaulted());
  EXPECT_FALSE(plain->FindColumn(u"g", true)->Generated());
  EXPECT_TRUE(plain->FindColumn(u"n", true)->Required());
  EXPECT_EQ(plain->FindColumn(u"n", true)->Length(), 20);
  EXPECT_EQ(ConstraintNames(u"plain"), std::vector<std::string>{"__PrimaryKey"});

  Run("CREATE TABLE \"full\" (LIKE \"s\" INCLUDING IDENTITY INCLUDING DEFAULTS INCLUDING "
      "GENERATED INCLUDING INDEXES, \"extra\" INTEGER)");
  EXPECT_EQ(ColumnNames(u"full"), (std::vector<std::string>{"id", "d", "g", "n", "extra"}));
  TZQBColumns* full = Table(u"full")->Columns();
  EXPECT_TRUE(full->FindColumn(u"id", true)->Identity());
  EXPECT_EQ(full->FindColumn(u"id", true)->SeedValue(), 5);
  EXPECT_EQ(full->FindColumn(u"id", true)->IncrementValue(), 2);
  EXPECT_TRUE(full->FindColumn(u"d", true)->Defaulted());
  EXPECT_TRUE(full->FindColumn(u"g", true)->Generated());
  // INCLUDING INDEXES copies no index; a warning names the clause.
  EXPECT_EQ(ConstraintNames(u"full"), std::vector<std::string>{"__PrimaryKey"});
  const auto warnings = Events(1, 120);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].Description.find("INCLUDING INDEXES"), std::string::npos);
}

// A foreign key needs a primary or unique key of the same columns in the
// target; actions are stored; a reference to the table itself in any case.
TEST_F(TableDDL, ForeignKeys) {
  Run("CREATE TABLE \"p\" (\"id\" INTEGER, \"code\" INTEGER, \"x\" INTEGER, PRIMARY KEY "
      "(\"id\"), UNIQUE (\"code\"))");
  std::u16string message;
  EXPECT_EQ(Refused("CREATE TABLE \"c\" (\"pid\" INTEGER, FOREIGN KEY (\"pid\") REFERENCES "
                    "\"p\" (\"x\"))",
                    &message),
            100);
  EXPECT_NE(U8(message).find(
                "No candidate keys exist in the p table for the foreign key columns [x]"),
            std::string::npos)
      << U8(message);
  EXPECT_EQ(Table(u"c"), nullptr);

  // The catalogue enforces no action and restrict only.
  EXPECT_EQ(Refused("CREATE TABLE \"c\" (\"pid\" INTEGER REFERENCES \"p\" (\"code\") ON "
                    "UPDATE CASCADE)",
                    &message),
            100);
  EXPECT_NE(U8(message).find("action is invalid"), std::string::npos) << U8(message);
  EXPECT_EQ(Table(u"c"), nullptr);
  Run("CREATE TABLE \"c\" (\"pid\" INTEGER REFERENCES \"p\" (\"code\") ON UPDATE RESTRICT, "
      "\"q\" INTEGER, FOREIGN KEY (\"q\") REFERENCES \"p\" (\"id\"))");
  TZQBConstraint* inline_ = Constraint(u"c", u"ForeignKey_pid");
  ASSERT_NE(inline_, nullptr);
  EXPECT_EQ(inline_->UpdateAction(), ZQBActionRestrict);
  EXPECT_EQ(inline_->DeleteAction(), ZQBActionNoAction);
  EXPECT_EQ(U8(inline_->GetTargetTableConstraint()->Name()), "UniqueKey_1");
  TZQBConstraint* tableLevel = Constraint(u"c", u"ForeignKey_1");
  ASSERT_NE(tableLevel, nullptr);
  EXPECT_EQ(tableLevel->UpdateAction(), ZQBActionNoAction);
  EXPECT_EQ(U8(tableLevel->GetTargetTableConstraint()->Name()), "PrimaryKey");

  Run("CREATE TABLE \"tree\" (\"id\" INTEGER, \"parent\" INTEGER, PRIMARY KEY (\"id\"), "
      "FOREIGN KEY (\"parent\") REFERENCES \"TREE\" (\"id\"))");
  EXPECT_EQ(Constraint(u"tree", u"ForeignKey_1")->GetTargetTable(), Table(u"tree"));

  // A key another table refers to cannot be dropped.
  EXPECT_EQ(Refused("ALTER TABLE \"p\" DROP CONSTRAINT \"PrimaryKey\"", &message), 201);
  EXPECT_NE(U8(message).find("dropped"), std::string::npos) << U8(message);
}

// Every refused definition change leaves the catalogue and the table files
// byte for byte as they were, is logged once with its function code, and a
// refused CREATE leaves no table behind.
TEST_F(TableDDL, RefusedStatementsChangeNothing) {
  Run("CREATE TABLE \"p\" (\"id\" INTEGER, \"code\" INTEGER, \"x\" INTEGER, PRIMARY KEY "
      "(\"id\"), UNIQUE (\"code\"))");
  Run("CREATE TABLE \"t\" (\"a\" INTEGER, \"b\" INTEGER, \"c\" VARCHAR(10), CONSTRAINT \"ck\" "
      "CHECK (\"a\" > 0), FOREIGN KEY (\"b\") REFERENCES \"p\" (\"code\"))");
  Run("CREATE INDEX \"ByC\" ON \"t\" (\"c\")");
  Run("INSERT INTO \"p\" VALUES (1, 10, 0)");
  Run("INSERT INTO \"t\" VALUES (1, 10, 'x')");
  struct TCase {
    std::string Text;
    int32_t Code;
    int32_t FunctionCode;
    std::string MessagePart;
  };
  const std::vector<TCase> cases = {
      // An index depends on the column: the message names it.
      {"ALTER TABLE \"t\" DROP COLUMN \"c\"", 201, 121,
       "The column c in the table t cannot be dropped because it is still referenced by the "
       "index ByC in the table t"},
      {"ALTER TABLE \"t\" ALTER CONSTRAINT \"ck\" AS UNIQUE (\"a\")", 100,
       121, "You cannot alter the constraint type"},
      {"ALTER TABLE \"t\" RENAME COLUMN \"a\" TO \"B\"", 400, 121, ""},
      {"ALTER TABLE \"t\" DROP COLUMN \"nope\"", 401, 121, "nope"},
      {"ALTER TABLE \"t\" ADD COLUMN \"d\" INTEGER, ADD FOREIGN KEY (\"d\") REFERENCES \"p\" "
       "(\"x\")",
       100, 121, "No candidate keys exist in the p table for the foreign key columns [x]"},
      {"ALTER TABLE \"p\" DROP CONSTRAINT \"UniqueKey_1\"", 201, 121, "dropped"},
      // Refused while the rows are checked, at the end of the alteration.
      {"ALTER TABLE \"t\" ADD CHECK (\"a\" > 5)", 1004, 121, ""},
      {"ALTER TABLE \"t\" ADD COLUMN \"n\" INTEGER NOT NULL", 1004, 121, ""},
      {"CREATE TABLE \"t\" (\"a\" INTEGER)", 400, 120, ""},
      {"CREATE TABLE \"n\" (\"a\" INTEGER, \"b\" INTEGER, FOREIGN KEY (\"b\") REFERENCES \"p\" "
       "(\"x\"))",
       100, 120, "No candidate keys"},
      {"CREATE TABLE \"n\" (\"a\" INTEGER, \"a\" INTEGER)", 400, 120, ""},
      {"CREATE TABLE \"n\" (\"a\" INTEGER, PRIMARY KEY (\"z\"))", 401, 120, "z"},
      {"DROP TABLE \"p\"", 201, 122, ""},
      {"DROP TABLE \"nope\"", 401, 122, "nope"},
      {"RENAME TABLE \"t\" TO \"P\"", 400, 128, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Text);
    const TFolderBytes before = ReadFolder(Path("db"));
    const size_t logged = Events(2, c.FunctionCode).size();
    std::u16string message;
    EXPECT_EQ(Refused(c.Text, &message), c.Code) << U8(message);
    EXPECT_NE(U8(message).find(c.MessagePart), std::string::npos) << U8(message);
    EXPECT_EQ(Differences(before, ReadFolder(Path("db"))), std::vector<std::string>{});
    const auto events = Events(2, c.FunctionCode);
    ASSERT_EQ(events.size(), logged + 1);
    EXPECT_EQ(events.back().ErrorCode, c.Code);
    EXPECT_EQ(Table(u"n"), nullptr);
  }
  // Nothing was lost on the way.
  EXPECT_EQ(ColumnNames(u"t"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Column(u"t", u"c"), std::vector<std::string>{"x"});
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);
}

// ADD PRIMARY KEY replaces the hidden key; dropping the primary key brings
// the hidden one back; a column renamed keeps its rows and its constraints.
TEST_F(TableDDL, PrimaryKeyAndRenames) {
  Run("CREATE TABLE \"t\" (\"a\" INTEGER, \"b\" INTEGER)");
  Run("INSERT INTO \"t\" VALUES (2, 20), (1, 10)");
  EXPECT_EQ(ConstraintNames(u"t"), std::vector<std::string>{"__PrimaryKey"});
  Run("ALTER TABLE \"t\" ADD PRIMARY KEY (\"a\")");
  EXPECT_EQ(ConstraintNames(u"t"), std::vector<std::string>{"PrimaryKey"});
  EXPECT_EQ(Column(u"t", u"a"), (std::vector<std::string>{"1", "2"}));
  Run("ALTER TABLE \"t\" RENAME COLUMN \"a\" TO \"id\", RENAME CONSTRAINT \"PrimaryKey\" TO "
      "\"Key\"");
  EXPECT_EQ(ColumnNames(u"t"), (std::vector<std::string>{"id", "b"}));
  EXPECT_EQ(ConstraintNames(u"t"), std::vector<std::string>{"Key"});
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::string>{"1", "2"}));
  Run("ALTER TABLE \"t\" DROP CONSTRAINT \"Key\"");
  EXPECT_EQ(ConstraintNames(u"t"), std::vector<std::string>{"__PrimaryKey"});
  EXPECT_EQ(Column(u"t", u"b"), (std::vector<std::string>{"20", "10"}));
  Run("RENAME TABLE \"t\" TO \"u\"");
  EXPECT_EQ(Table(u"t"), nullptr);
  EXPECT_EQ(Column(u"u", u"b"), (std::vector<std::string>{"20", "10"}));
  Run("DROP TABLE \"u\"");
  EXPECT_EQ(Table(u"u"), nullptr);
}

// Column changes: defaults set and dropped, a description, a new type by
// AS, an identity restarted.
TEST_F(TableDDL, AlterColumns) {
  Run("CREATE TABLE \"t\" (\"id\" INTEGER GENERATED BY DEFAULT AS IDENTITY, \"v\" VARCHAR(5), "
      "\"n\" INTEGER)");
  Run("INSERT INTO \"t\" (\"v\") VALUES ('abc')");
  Run("ALTER TABLE \"t\" ALTER COLUMN \"n\" SET 42, ALTER COLUMN \"v\" DESCRIPTION "
      "'text'");
  TZQBColumn* n = Table(u"t")->Columns()->FindColumn(u"n", true);
  EXPECT_TRUE(n->Defaulted());
  EXPECT_EQ(U8(n->DefaultExpr()->Expression()), "42");
  EXPECT_EQ(U8(Table(u"t")->Columns()->FindColumn(u"v", true)->Description()), "text");
  Run("INSERT INTO \"t\" (\"v\") VALUES ('d')");
  EXPECT_EQ(Column(u"t", u"n"), (std::vector<std::string>{"NULL", "42"}));
  Run("ALTER TABLE \"t\" ALTER COLUMN \"n\" DROP DEFAULT");
  EXPECT_FALSE(Table(u"t")->Columns()->FindColumn(u"n", true)->Defaulted());
  Run("ALTER TABLE \"t\" ALTER COLUMN \"v\" AS VARCHAR(20) NOT NULL");
  TZQBColumn* v = Table(u"t")->Columns()->FindColumn(u"v", true);
  EXPECT_EQ(v->Length(), 20);
  EXPECT_TRUE(v->Required());
  EXPECT_EQ(Column(u"t", u"v"), (std::vector<std::string>{"abc", "d"}));
  // The seed is the last value given: the next row takes the one after it.
  Run("ALTER TABLE \"t\" ALTER COLUMN \"id\" RESTART WITH 100");
  EXPECT_EQ(Table(u"t")->Columns()->FindColumn(u"id", true)->SeedValue(), 100);
  Run("INSERT INTO \"t\" (\"v\") VALUES ('e')");
  EXPECT_EQ(Column(u"t", u"id"), (std::vector<std::string>{"1", "2", "101"}));
}

// A temporary table is the session's own: visible here, never in the
// catalogue file.
TEST_F(TableDDL, TemporaryTables) {
  const TFolderBytes before = ReadFolder(Path("db"));
  Run("CREATE TEMPORARY TABLE \"tmp\" (\"a\" INTEGER, UNIQUE (\"a\"))");
  TZQBBaseTable* tmp = Table(u"tmp");
  ASSERT_NE(tmp, nullptr);
  EXPECT_TRUE(tmp->TemporaryForSession());
  Run("INSERT INTO \"tmp\" VALUES (3)");
  EXPECT_EQ(Column(u"tmp", u"a"), std::vector<std::string>{"3"});
  EXPECT_EQ(Differences(before, ReadFolder(Path("db")), {"ZQBCat"}), std::vector<std::string>{});
  // Altered, it keeps its rows in its own files; only the working copy
  // came and went.
  Run("ALTER TABLE \"tmp\" ADD COLUMN \"b\" INTEGER AT 1");
  EXPECT_EQ(ColumnNames(u"tmp"), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(Column(u"tmp", u"a"), std::vector<std::string>{"3"});
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 1);
  Run("DROP TABLE \"tmp\"");
  EXPECT_EQ(Table(u"tmp"), nullptr);
  // Gone with the session as well: a new session does not see it.
  Run("CREATE TEMPORARY TABLE \"tmp2\" (\"a\" INTEGER)");
  Reopen();
  EXPECT_EQ(Table(u"tmp2"), nullptr);
}

// A CREATE TABLE AS whose rows fail to load leaves no table, though the
// table was registered before its rows: it is dropped again. A failure that
// is not an engine error (a part not built) is not logged, and cancels too.
TEST_F(TableDDL, AFailedCreateLeavesNoTable) {
  Run("CREATE TABLE \"t\" (\"a\" INTEGER, \"b\" VARCHAR(10))");
  Run("INSERT INTO \"t\" VALUES (1, '1'), (2, 'x')");
  const size_t logged = Events(2, 120).size();
  std::u16string message;
  EXPECT_NE(Refused("CREATE TABLE \"t2\" AS SELECT CAST(\"b\" AS INTEGER) AS \"n\" FROM \"t\" "
                    "WITH DATA",
                    &message),
            0);
  // The value fails while the rows are loaded, after the table was made.
  EXPECT_NE(U8(message).find("conversion error"), std::string::npos) << U8(message);
  EXPECT_EQ(Table(u"t2"), nullptr);
  EXPECT_EQ(Events(2, 120).size(), logged + 1);
  const auto files = ReadFolder(Path("db"));
  for (const auto& [name, bytes] : files)
    EXPECT_EQ(name.find("t2."), std::string::npos) << name;
  EXPECT_EQ(Refused("CREATE TABLE \"t2\" AS SELECT \"a\" FROM \"t\" WITH DATA"), 0);
  EXPECT_EQ(Column(u"t2", u"a"), (std::vector<std::string>{"1", "2"}));

  bool notBuilt = false;
  try {
    Run("CREATE TABLE \"u\" FROM UPDATES \"x\" IN STORE \"s\"");
  } catch (const std::logic_error& E) {
    notBuilt = std::string(E.what()).rfind("not built", 0) == 0;
  }
  EXPECT_TRUE(notBuilt);
  EXPECT_EQ(Table(u"u"), nullptr);
  EXPECT_EQ(Events(2, 120).size(), logged + 1);
}

// Table options, a collation with its suffixes, and a primary key redefined
// with the foreign keys that refer to it kept.
TEST_F(TableDDL, OptionsCollationsAndRedefinedKeys) {
  Run("CREATE TABLE \"t\" (\"a\" INTEGER, \"s\" VARCHAR(10) COLLATE \"UNI_CI\", PRIMARY KEY "
      "(\"a\")) DESCRIPTION 'first' VERSION 2.5 INDEX PAGE SIZE 8192");
  TZQBBaseTable* t = Table(u"t");
  EXPECT_EQ(U8(t->Description()), "first");
  EXPECT_EQ(t->UserVersion(), 25000);
  EXPECT_EQ(t->IndexPageSize(), 8192);
  TZQBColumn* s = t->Columns()->FindColumn(u"s", true);
  EXPECT_TRUE(s->IgnoreCase());
  EXPECT_FALSE(s->IgnoreAccent());
  Run("ALTER TABLE \"t\" DESCRIPTION 'second' NO BACKUP FILES");
  EXPECT_EQ(U8(Table(u"t")->Description()), "second");

  Run("CREATE TABLE \"c\" (\"ref\" INTEGER, FOREIGN KEY (\"ref\") REFERENCES \"t\" (\"a\"))");
  Run("ALTER TABLE \"t\" ALTER CONSTRAINT \"PrimaryKey\" AS PRIMARY KEY (\"a\") DESCRIPTION "
      "'the key'");
  TZQBConstraint* key = Constraint(u"t", u"PrimaryKey");
  EXPECT_EQ(U8(key->Description()), "the key");
  ASSERT_EQ(key->SourceConstraints()->Count(), 1);
  EXPECT_EQ(key->SourceConstraints()->GetSourceConstraint(0)->GetSourceTable(), Table(u"c"));
  EXPECT_EQ(Constraint(u"c", u"ForeignKey_1")->GetTargetTableConstraint(), key);
  Run("ALTER TABLE \"t\" ALTER CONSTRAINT \"PrimaryKey\" DESCRIPTION 'again'");
  EXPECT_EQ(U8(Constraint(u"t", u"PrimaryKey")->Description()), "again");
  // Dropping the foreign key frees the key for its own drop.
  Run("ALTER TABLE \"c\" DROP CONSTRAINT \"ForeignKey_1\"");
  EXPECT_EQ(Constraint(u"t", u"PrimaryKey")->SourceConstraints()->Count(), 0);
  Run("ALTER TABLE \"t\" DROP CONSTRAINT \"PrimaryKey\"");
  EXPECT_EQ(ConstraintNames(u"t"), std::vector<std::string>{"__PrimaryKey"});
}

// ERROR CODE ... MESSAGE of a NOT NULL and of constraints, inline and of the
// table, are kept with them; a violated NOT NULL raises its own.
TEST_F(TableDDL, ErrorCodesAndMessages) {
  Run("CREATE TABLE \"e\" (\"a\" INTEGER NOT NULL ERROR CODE 10234 MESSAGE 'a is needed', "
      "\"b\" INTEGER UNIQUE ERROR CODE 10235 MESSAGE 'b is taken', "
      "CONSTRAINT \"Positive\" CHECK (\"a\" > 0) ERROR CODE 10236 MESSAGE 'a is not positive' "
      "DESCRIPTION 'only positive')");
  TZQBColumn* a = Table(u"e")->Columns()->FindColumn(u"a", true);
  EXPECT_TRUE(a->Required());
  EXPECT_EQ(a->ErrorCode(), 10234);
  EXPECT_EQ(U8(a->ErrorMessage()), "a is needed");
  TZQBConstraint* unique = Constraint(u"e", u"UniqueKey_b");
  ASSERT_NE(unique, nullptr);
  EXPECT_EQ(unique->ErrorCode(), 10235);
  EXPECT_EQ(U8(unique->ErrorMessage()), "b is taken");
  TZQBConstraint* check = Constraint(u"e", u"Positive");
  ASSERT_NE(check, nullptr);
  EXPECT_EQ(check->ErrorCode(), 10236);
  EXPECT_EQ(U8(check->Description()), "only positive");
  std::u16string message;
  EXPECT_EQ(Refused("INSERT INTO \"e\" (\"b\") VALUES (1)", &message), 10234);
  EXPECT_NE(U8(message).find("a is needed"), std::string::npos) << U8(message);
  EXPECT_EQ(Refused("INSERT INTO \"e\" VALUES (-1, 1)", &message), 10236);
}

// LIKE a table of another database of the session: that database is opened
// for the copy and closed again.
TEST_F(TableDDL, LikeATableOfAnotherDatabase) {
  TZQBDatabaseContainer* other = Session().BeginCreateDatabase(u"other");
  other->SetPath(u"other");
  Session().EndCreateDatabase(other);
  auto* otherDb = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"other", ltShared));
  {
    auto statement = std::make_unique<TZQBLocalStatementManager>(otherDb);
    statement->Prepare(u"CREATE TABLE \"src\" (\"x\" INTEGER, \"y\" VARCHAR(7))");
    std::unique_ptr<TZQBCursor> none(statement->Execute());
  }
  TZQBDatabaseManager* closing = otherDb;
  Session().CloseDatabase(closing);
  Run("CREATE TABLE \"copy\" (LIKE \"other\".\"Default\".\"src\", \"z\" INTEGER)");
  EXPECT_EQ(ColumnNames(u"copy"), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(Table(u"copy")->Columns()->FindColumn(u"y", true)->Length(), 7);
  std::u16string message;
  EXPECT_EQ(Refused("CREATE TABLE \"bad\" (LIKE \"other\".\"Default\".\"nope\")", &message), 401);
  EXPECT_EQ(Table(u"bad"), nullptr);
  // Both statements gave the other database back.
  auto* again = static_cast<TZQBLocalDatabaseManager*>(Session().OpenDatabase(u"other", ltShared));
  EXPECT_EQ(again->UseCount(), 1);
  closing = again;
  Session().CloseDatabase(closing);
}

}  // namespace
