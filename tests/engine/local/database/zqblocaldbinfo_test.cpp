// Local database manager: the Information schema. Its 25 tables exist after
// the first open, in their order and with their columns; their rows list the
// database's objects as the asking user may see them, are built as System,
// and are built again for another user and after the catalogue changed on
// disk. Real lock, catalogue and table files in a scratch folder; the
// session is the recording double.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalog.h"
#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbcatalogschemas.h"
#include "engine/catalog/zqbcatalogtablecoll.h"
#include "engine/catalog/zqbcatalogviews.h"
#include "engine/catalog/zqbconfig.h"
#include "engine/catalog/zqbusers.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/database/zqblocaldb.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/catalog/zqbschemaworld.h"
#include "tests/engine/local/database/zqblocaldbworld.h"

namespace {

using zqblocaldbtest::TDatabaseSession;
using zqblocaldbtest::TDatabaseWorld;
using zqblocktest::U8;

// One row: column name -> text ("NULL" for a null value).
using TRow = std::map<std::string, std::string>;

// Each test starts on an open shared database, since gtest builds a new fixture for each TEST_F.
// Tests change the catalogue through AddTable or directly, switch the asking user through
// First.Session, and then look at what Read returns.
class InformationSchema : public ::testing::Test {
 protected:
  // The body runs after the members World and First have been built, so Db() already has a manager
  // to open. The mode is shared because some tests open the same files from a second session while
  // this one stays open.
  InformationSchema() { Db().Open(ltShared); }

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  TZQBConfig& Config() { return First.Configured.Config; }

  // The configured lock slot is set before the user joins the collection, and the role is granted
  // after it. PublicRole is the one role given here, so a user made this way sees what Public may
  // see plus what is her own, unlike the session's own administrator.
  TZQBUser* NewUser(const std::u16string& Name) {
    auto* user = static_cast<TZQBUser*>(Config().Users()->GetNewObject());
    user->SetName(Name);
    user->SetLockSlot(Config().GetNewUserLockSlot());
    Config().Users()->Add(user);
    user->GrantRole(Config().SystemUser(), Config().PublicRole());
    return user;
  }

  // A table of Db owned by Owner (System when nil), with the owner's
  // privileges and a primary key on ID.
  static TZQBBaseTable* AddTable(TZQBLocalDatabaseManager& D, const std::u16string& Name,
                                 int32_t LockSlot, TZQBUser* Owner = nullptr) {
    // The whole table is built inside one update bracket, so name, privileges, columns and key
    // belong to a single catalogue change. Callers that alter the table later have to open a
    // bracket of their own, because this one is closed before returning.
    D.CatalogManager()->BeginUpdate();
    TZQBSchema* schema = D.Catalog()->DefaultSchema();
    // The owner decides who sees the table later: with Ann as Owner she finds it in her listing,
    // with nullptr it belongs to System.
    auto* table = static_cast<TZQBBaseTable*>(
        schema->Tables()->GetNewObject(Owner != nullptr ? Owner : D.SystemUser()));
    table->SetName(Name);
    // The default privileges include Public. A test that wants a table hidden from an ordinary
    // user must therefore revoke them again, as the one with the table Systems does.
    table->GrantDefaultPrivileges();
    // System columns come before the table's own, so "__RowID" takes position 0 and ID, added
    // next, gets position 1. The OrdinalPos values expected below rest on this order.
    table->CreateSystemColumns();
    schema->Tables()->Add(table);
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
    // Runs after ID has been added. The key constraint and its index that belong to the table are
    // hidden, which is why tests expect neither in Constraints nor in Indexes.
    table->CheckForPrimaryKeyConstraint();
    // Callers pass a different slot for each object they put in the same database: 1 for the first
    // table, 2 for a second table or a view.
    table->SetLockSlot(LockSlot);
    D.CatalogManager()->EndUpdate();
    return table;
  }

  // The rows of an Information table as this session reads it now.
  static std::vector<TRow> Read(TZQBLocalDatabaseManager& D, const std::u16string& Name) {
    // Each call opens the table anew instead of keeping a manager between calls. That lets a test
    // change the user or the catalogue and see at the next call whether the rows were built again.
    // A failure while the rows are built leaves Read as an exception.
    auto* manager =
        static_cast<TZQBTableManager*>(D.OpenTableManager(u"Information", Name, false));
    std::vector<TRow> rows;
    TZQBRowsetManager* file = manager->GetRowsetManager();
    TZQBColumns* columns = manager->Table()->Columns();
    // One values object serves the whole loop; SetRow points it at the row in hand.
    TZQBRowsetRowValues values(file, true);
    // Row numbers start at 1 and run up to and including the physical count. Rows whose status is
    // not 0 are passed over, so the result can be shorter than that count.
    for (int32_t n = 1; n <= manager->GetPhysicalRowCount(); ++n) {
      TZQBRowsetRow* row = file->GetRow(n, false, 0, 1);
      if (row->Status() == 0) {
        values.SetRow(row);
        TRow r;
        // Starts at 1 to leave out "__RowID", so asking a TRow for that name throws. Null is
        // tested before the value is turned into text; a column that really held the text NULL
        // would look the same as a null one.
        for (int32_t c = 1; c < columns->Count(); ++c)
          r[U8(columns->Object(c)->Name())] =
              values.Items(c)->Null() ? "NULL" : U8(values.Items(c)->AsString());
        rows.push_back(r);
      }
      // The values object lets go of the row before PutRow hands it back, so it never refers to a
      // row that has been returned. This also runs for skipped rows, because every GetRow needs
      // its PutRow.
      values.SetRow(nullptr);
      file->PutRow(row);
    }
    manager->Close(false, true, true);
    return rows;
  }

  // Picks one column and keeps the row order, so comparing the result with a list checks order as
  // well as content. A misspelt column name throws std::out_of_range instead of giving an empty
  // text; with no rows the result is empty and the name is not checked at all.
  static std::vector<std::string> Column(const std::vector<TRow>& Rows, const std::string& Name) {
    std::vector<std::string> result;
    for (const TRow& row : Rows) result.push_back(row.at(Name));
    return result;
  }

  // Must stay declared ahead of First: members are built in this order and destroyed in reverse,
  // and First is constructed from World.
  TDatabaseWorld World;
  TDatabaseSession First{World};
};

// ---- The tables and their columns --------------------------------------------------------

struct TTableCase {
  const char16_t* Name;
  std::vector<std::string> Columns;  // after "__RowID"
};

TEST_F(InformationSchema, TheTwentyFiveTablesInOrderWithTheirColumns) {
  // The position in this list is the expected position in the schema's collection, so a new
  // Information table has to be entered here at its own place, with its columns in order.
  const std::vector<TTableCase> cases = {
      {u"SchemaObjects", {"ParentName", "ParentType", "Name", "Type", "CreateSQL", "PostCreateSQL",
                          "PreDropSQL", "DropSQL"}},
      {u"SchemaDifference", {"ParentName", "ParentType", "Name", "Type", "AlterSQL"}},
      {u"Dependencies", {"ParentName", "ParentType", "Name", "Type", "DependentParentName",
                         "DependentParentType", "DependentName", "DependentType"}},
      {u"Tables", {"Name", "Description", "Attributes", "Version", "ReadOnly", "Encrypted", "RowSize",
                   "IndexPageSize", "BlobBlockSize", "PublishBlockSize", "PublishCompression",
                   "MaxRowBufferSize", "MaxIndexBufferSize", "MaxBlobBufferSize",
                   "MaxPublishBufferSize", "Published", "PublishedOn", "PublishID", "PublishType",
                   "DefaultsEnabled", "GeneratedEnabled", "CreateSQL", "DropSQL"}},
      {u"TemporaryTables", {"Name", "Description", "Attributes", "Version", "ReadOnly", "Encrypted",
                            "RowSize", "IndexPageSize", "BlobBlockSize", "MaxRowBufferSize",
                            "MaxIndexBufferSize", "MaxBlobBufferSize"}},
      {u"TablePrivileges", {"Name", "Privilege", "GrantedTo", "GrantedBy"}},
      {u"TableColumns", {"TableName", "Name", "Description", "Type", "Collation", "Length",
                         "Precision", "Scale", "BlobCompression", "Nullable", "ErrorCode",
                         "ErrorMessage", "Generated", "GeneratedWhen", "GenerateExpr", "Identity",
                         "IdentitySeed", "IdentityIncrement", "Computed", "ComputeExpr",
                         "DefaultExpr", "OrdinalPos", "CreateSQL", "DropSQL"}},
      {u"Constraints", {"TableName", "Name", "Description", "Type", "EnforcingIndex", "TargetTable",
                        "TargetTableConstraint", "UpdateAction", "DeleteAction", "CheckExpr",
                        "ErrorCode", "ErrorMessage", "CreateSQL", "DropSQL"}},
      {u"ConstraintColumns", {"TableName", "ConstraintName", "ColumnName", "OrdinalPos"}},
      {u"Indexes", {"TableName", "Name", "Description", "Type", "OwnerConstraint",
                    "IndexedWordLength", "FilterTypeColumn", "WordGenerator", "CreateSQL",
                    "DropSQL"}},
      {u"IndexColumns", {"TableName", "IndexName", "ColumnName", "Descending", "Collation",
                         "OrdinalPos"}},
      {u"Triggers", {"TableName", "Name", "Description", "ActionTime", "ActionType", "Condition",
                     "Definition", "Enabled", "OrdinalPos", "CreateSQL", "DropSQL"}},
      {u"TriggerColumns", {"TableName", "TriggerName", "ColumnName", "OrdinalPos"}},
      {u"Views", {"Name", "Description", "Attributes", "Version", "Definition", "Updateable",
                  "WithCheck", "CreateSQL", "DropSQL"}},
      {u"TemporaryViews", {"Name", "Description", "Definition", "Updateable"}},
      {u"ViewPrivileges", {"Name", "Privilege", "GrantedTo", "GrantedBy"}},
      {u"ViewColumns", {"ViewName", "Name", "Origin", "Type", "Collation", "Length", "Precision",
                        "Scale", "OrdinalPos"}},
      {u"ViewIndexes", {"ViewName", "Name", "Description", "Type", "CreateSQL", "DropSQL"}},
      {u"ViewIndexColumns", {"ViewName", "IndexName", "ColumnName", "Descending", "Collation",
                             "OrdinalPos"}},
      {u"Procedures", {"Name", "Description", "Attributes", "Version", "Implementation",
                       "Definition", "ModuleName", "NumParams", "CreateSQL", "DropSQL"}},
      {u"ProcedurePrivileges", {"Name", "Privilege", "GrantedTo", "GrantedBy"}},
      {u"ProcedureParams", {"ProcedureName", "Name", "Description", "Mode", "Type", "Collation",
                            "Length", "Precision", "Scale", "OrdinalPos"}},
      {u"Functions", {"Name", "Description", "Attributes", "Version", "Implementation",
                      "Definition", "ModuleName", "NumParams", "Type", "Collation", "Length",
                      "Precision", "Scale", "CreateSQL", "DropSQL"}},
      {u"FunctionPrivileges", {"Name", "Privilege", "GrantedTo", "GrantedBy"}},
      {u"FunctionParams", {"FunctionName", "Name", "Description", "Mode", "Type", "Collation",
                           "Length", "Precision", "Scale", "OrdinalPos"}},
  };
  TZQBBaseTables* tables = Db().Catalog()->InformationSchema()->Tables();
  // Fatal on a mismatch, because the loop below uses the same index for both lists and would
  // otherwise ask for tables that do not exist.
  ASSERT_EQ(tables->Count(), int32_t(cases.size()));
  for (size_t i = 0; i < cases.size(); ++i) {
    auto* table = static_cast<TZQBBaseTable*>(tables->Object(int32_t(i)));
    SCOPED_TRACE(U8(cases[i].Name));
    EXPECT_EQ(table->Name(), cases[i].Name);
    EXPECT_EQ(table->InternalName(), cases[i].Name);
    EXPECT_TRUE(table->SystemObject() && table->Temporary() && table->ReadOnly());
    EXPECT_TRUE(Db().IsInformationTable(table));
    table->CheckDynamicCreation();
    TZQBColumns* columns = table->Columns();
    // Fatal as well: the next line reads column 0, which an empty collection does not have.
    ASSERT_GE(columns->Count(), 1);
    EXPECT_EQ(U8(columns->Object(0)->Name()), "__RowID");
    std::vector<std::string> names;
    for (int32_t c = 1; c < columns->Count(); ++c) names.push_back(U8(columns->Object(c)->Name()));
    // Compares the lists whole, so a missing, extra, renamed or moved column fails, with the
    // table's name shown by the trace.
    EXPECT_EQ(names, cases[i].Columns);
  }
  // Made once per manager: a second open adds nothing.
  Db().Close(false);
  Db().Open(ltShared);
  // Uses the collection pointer fetched before the close, so the test also relies on the
  // Information schema staying in place while the database is closed and opened again.
  EXPECT_EQ(tables->Count(), 25);
}

TEST_F(InformationSchema, WithoutTheFlagThereAreNoTables) {
  TDatabaseSession bare(World);
  // Replaces the manager the session came with by one whose last argument is false; entry, files
  // and session double stay the same. The new manager is constructed before the assignment
  // destroys the old one.
  bare.Manager = std::make_unique<TZQBLocalDatabaseManager>(&bare.Entry, &World.Files,
                                                            &bare.Session, false);
  bare.Manager->Open(ltShared);
  // First is open on the same files and has its tables at this moment, so the count shows that
  // they belong to each manager's own catalogue and do not arrive through the shared one.
  EXPECT_EQ(bare.Manager->Catalog()->InformationSchema()->Tables()->Count(), 0);
}

// ---- Rows ----------------------------------------------------------------------------------

TEST_F(InformationSchema, TablesAndColumnsWithTheirSizes) {
  TZQBBaseTable* table = AddTable(Db(), u"T", 1);
  // AddTable has closed its bracket, so the further columns need a new one.
  Db().CatalogManager()->BeginUpdate();
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Name", ZQB_DT_CHAR, 40);
  // The arguments after the type are length and scale: 40 above comes back as Length, while 0 and
  // 2 here come back as no Length and Scale 2, with a Precision of 19 that was not passed in.
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Amount", ZQB_DT_DECIMAL, 0, 2);
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Ratio", ZQB_DT_FLOAT);
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Count", ZQB_DT_INTEGER);
  Db().CatalogManager()->EndUpdate();

  const std::vector<TRow> tables = Read(Db(), u"Tables");
  // One row although the schema holds 25 Information tables: those do not list themselves.
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].at("Name"), "T");
  EXPECT_EQ(tables[0].at("Description"), "NULL");
  EXPECT_EQ(tables[0].at("Published"), "FALSE");
  EXPECT_EQ(tables[0].at("PublishedOn"), "NULL");
  EXPECT_NE(tables[0].at("CreateSQL"), "NULL");

  const std::vector<TRow> columns = Read(Db(), u"TableColumns");
  // "__RowID" is hidden; the rest in order, positions counted with it.
  EXPECT_EQ(Column(columns, "Name"),
            (std::vector<std::string>{"ID", "Name", "Amount", "Ratio", "Count"}));
  EXPECT_EQ(Column(columns, "OrdinalPos"), (std::vector<std::string>{"1", "2", "3", "4", "5"}));
  // The expected values are texts as Read returns them, so a null is written "NULL" and numbers
  // are compared as strings.
  struct TSize {
    const char* Type;
    const char* Collation;
    const char* Length;
    const char* Precision;
    const char* Scale;
  };
  // One entry per column, in the order ID, Name, Amount, Ratio, Count. Integer has a Scale of 0
  // but null Length and Precision; Float has a Precision but a null Scale.
  const TSize sizes[] = {
      {"Integer", "NULL", "NULL", "NULL", "0"},
      {"VarChar", "Collation0", "40", "NULL", "NULL"},
      {"Decimal", "NULL", "NULL", "19", "2"},
      {"Float", "NULL", "NULL", "16", "NULL"},
      {"Integer", "NULL", "NULL", "NULL", "0"},
  };
  for (size_t i = 0; i < columns.size(); ++i) {
    SCOPED_TRACE(columns[i].at("Name"));
    EXPECT_EQ(columns[i].at("Type"), sizes[i].Type);
    // Compares only whether there is a collation, not which one. For Name both sides are false and
    // for the other columns both are true, so the text "Collation0" itself is not checked.
    EXPECT_EQ(columns[i].at("Collation") == "NULL", std::string(sizes[i].Collation) == "NULL");
    EXPECT_EQ(columns[i].at("Length"), sizes[i].Length);
    EXPECT_EQ(columns[i].at("Precision"), sizes[i].Precision);
    EXPECT_EQ(columns[i].at("Scale"), sizes[i].Scale);
    EXPECT_EQ(columns[i].at("TableName"), "T");
  }

  // The table's own (hidden) key constraint is not listed.
  EXPECT_TRUE(Read(Db(), u"Constraints").empty());
  EXPECT_TRUE(Read(Db(), u"ConstraintColumns").empty());
}

TEST_F(InformationSchema, AUserSeesOnlyHisTablesAndTheirGrantsAndTheRowsAreBuiltForEachUser) {
  TZQBUser* ann = NewUser(u"Ann");
  AddTable(Db(), u"Hers", 1, ann);
  // System's table is not granted to Public: Ann does not see it.
  TZQBBaseTable* systems = AddTable(Db(), u"Systems", 2);
  Db().CatalogManager()->BeginUpdate();
  // Without this Ann would see the table through the Public role that NewUser gave her.
  systems->RevokeAllPrivileges(Config().PublicRole());
  Db().CatalogManager()->EndUpdate();

  // The session's own user (an administrator) sees both.
  EXPECT_EQ(Column(Read(Db(), u"Tables"), "Name"), (std::vector<std::string>{"Hers", "Systems"}));
  auto* tablesTable = static_cast<TZQBBaseTable*>(
      Db().Catalog()->InformationSchema()->Tables()->FindByName(u"Tables", true));
  // The load state sits on the catalogue's table object. The same pointer is asked again after
  // Ann's read, where the remembered user name has changed from Session to Ann.
  EXPECT_TRUE(tablesTable->TableLoaded());
  EXPECT_EQ(tablesTable->TableLoadUserName(), u"Session");

  // The same table read by another user of the session is built again.
  First.Session.LogInAs(ann);
  EXPECT_EQ(Column(Read(Db(), u"Tables"), "Name"), std::vector<std::string>{"Hers"});
  EXPECT_EQ(tablesTable->TableLoadUserName(), u"Ann");
  // The rows were written as System and the user came back.
  EXPECT_EQ(First.Session.Users, std::vector<std::u16string>{u"Ann"});
  // Compares the user object itself, so being put back to another user of the same name would not
  // pass.
  EXPECT_EQ(First.Session.CurrentUser(), ann);
  const std::vector<TRow> grants = Read(Db(), u"TablePrivileges");
  // Granted to her or to a role she has, on her table only.
  int32_t hers = 0;
  for (const TRow& grant : grants) {
    EXPECT_EQ(grant.at("Name"), "Hers");
    EXPECT_TRUE(grant.at("GrantedTo") == "Ann" || grant.at("GrantedTo") == "Public")
        << grant.at("GrantedTo");
    // Adds 1 for a grant made to Ann herself and 0 for one made to Public. The check after the
    // loop then fails if there were no rows, in which case the loop would have tested nothing.
    hers += grant.at("GrantedTo") == "Ann";
  }
  EXPECT_GT(hers, 0);
  // An administrator sees every grant, System's on its own table too.
  First.Session.LogInAs(nullptr);
  const std::vector<std::string> all = Column(Read(Db(), u"TablePrivileges"), "Name");
  // Systems is missing from Ann's rows above, so finding it here shows that the rows were built
  // again for the administrator.
  EXPECT_NE(std::find(all.begin(), all.end(), "Systems"), all.end());
  // The rows were written as System and the user came back.
}

TEST_F(InformationSchema, ATableAnotherSessionAddsIsListedAtTheNextRead) {
  AddTable(Db(), u"A", 1);
  // This first read matters: it leaves rows already built for the same user. The later read can
  // show B only if the change made by the other session is noticed, as neither the user nor this
  // session's own tables have changed.
  EXPECT_EQ(Read(Db(), u"Tables").size(), 1u);
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  // Goes through the other session's manager and takes slot 2, as A already holds slot 1 in the
  // same database.
  AddTable(*other.Manager, u"B", 2);
  EXPECT_EQ(Column(Read(Db(), u"Tables"), "Name"), (std::vector<std::string>{"A", "B"}));
}

TEST_F(InformationSchema, SessionTemporaryTablesAreListedAndInternalOnesNever) {
  TZQBSchema* schema = Db().Catalog()->DefaultSchema();
  // Each pair holds a name and whether the table is for the session. Both pairs get the same type
  // although the names differ in length, because the literals decay to pointers; the braced list
  // needs that.
  for (const auto& [name, session] : {std::pair{u"Mine", true}, std::pair{u"Result", false}}) {
    auto* table = static_cast<TZQBBaseTable*>(
        schema->TemporaryTables()->GetNewObject(Db().SystemUser()));
    table->SetName(name);
    table->GrantDefaultPrivileges();
    table->CreateSystemColumns();
    table->SetTemporary(true);
    // The only difference between the two tables. Both are temporary, but Result lacks this mark
    // and so counts as internal and is left out of the listing.
    if (session) table->SetTemporaryForSession(true);
    schema->TemporaryTables()->Add(table);
  }
  const std::vector<TRow> rows = Read(Db(), u"TemporaryTables");
  EXPECT_EQ(Column(rows, "Name"), std::vector<std::string>{"Mine"});
  // Temporary tables do not turn up among the ordinary ones, not even the one for the session.
  EXPECT_TRUE(Read(Db(), u"Tables").empty());
}

TEST_F(InformationSchema, AFailingBuilderLeavesNoRowsAndRestoresTheUser) {
  TZQBBaseTable* table = AddTable(Db(), u"A", 1);
  Db().CatalogManager()->BeginUpdate();
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Name", ZQB_DT_CHAR, 10);
  Db().CatalogManager()->EndUpdate();
  // The collation name of the character column cannot be had mid-way.
  First.Session.OnCollationName = [](int32_t) -> std::u16string {
    // ID is an integer and needs no collation, so its row comes first and passes; the failure
    // strikes at the character column Name, with the work half done. The lambda needs its written
    // return type, since a body that only throws would be taken to return void.
    throw EZQBException(9999, u"no collations");
  };
  EXPECT_THROW(Read(Db(), u"TableColumns"), EZQBException);
  // The list holds just the session's own user, so the change to System for the building was
  // undone on the way out of the exception too.
  EXPECT_EQ(First.Session.Users, std::vector<std::u16string>{u"Session"});
  auto* columns = static_cast<TZQBBaseTable*>(
      Db().Catalog()->InformationSchema()->Tables()->FindByName(u"TableColumns", true));
  // Had the table been marked as loaded, the next read for the same user could have taken the
  // half-built rows for complete.
  EXPECT_FALSE(columns->TableLoaded());
  EXPECT_EQ(Db().InformationTableManager(), nullptr);
  // The next read builds it whole: the row before the failure was not kept.
  First.Session.OnCollationName = nullptr;
  // Exactly ID and Name: an ID row left over from the failed attempt would show up here twice.
  EXPECT_EQ(Column(Read(Db(), u"TableColumns"), "Name"), (std::vector<std::string>{"ID", "Name"}));
}

TEST_F(InformationSchema, SchemaObjectsListTheDefaultSchemasObjects) {
  AddTable(Db(), u"A", 1);
  const std::vector<TRow> objects = Read(Db(), u"SchemaObjects");
  // A single row for the table: its column ID and its hidden key get no rows of their own.
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0].at("Name"), "A");
  EXPECT_EQ(objects[0].at("Type"), "Table");
  EXPECT_EQ(objects[0].at("ParentName"), "Default");
  EXPECT_NE(objects[0].at("CreateSQL").find("CREATE TABLE"), std::string::npos);
  EXPECT_EQ(objects[0].at("PostCreateSQL"), "NULL");
  EXPECT_NE(objects[0].at("DropSQL"), "NULL");
  // No comparison ran yet.
  EXPECT_TRUE(Read(Db(), u"SchemaDifference").empty());
  // The table's parts depend on nothing the user cannot see.
  for (const TRow& row : Read(Db(), u"Dependencies")) EXPECT_NE(row.at("Name"), "NULL");
}

TEST_F(InformationSchema, AnotherOwnersViewIsListedWithoutItsSql) {
  TZQBUser* ann = NewUser(u"Ann");
  AddTable(Db(), u"A", 1);
  Db().CatalogManager()->BeginUpdate();
  TZQBSchema* schema = Db().Catalog()->DefaultSchema();
  auto* view = static_cast<TZQBView*>(schema->Views()->GetNewObject(Db().SystemUser()));
  view->SetName(u"V");
  view->Definition()->SetExpression(u"SELECT ID FROM A");
  // These privileges reach Public, which is why Ann can list a view that System owns.
  view->GrantDefaultPrivileges();
  view->SetLockSlot(2);
  schema->Views()->Add(view);
  // Compiled after table A exists and the view has joined the schema. The one row expected in
  // ViewColumns is the ID that the definition selects.
  view->Compile();
  Db().CatalogManager()->EndUpdate();

  const std::vector<TRow> asAdministrator = Read(Db(), u"Views");
  ASSERT_EQ(asAdministrator.size(), 1u);
  EXPECT_EQ(asAdministrator[0].at("Definition"), "SELECT ID FROM A");
  EXPECT_NE(asAdministrator[0].at("CreateSQL"), "NULL");
  EXPECT_EQ(Column(Read(Db(), u"ViewColumns"), "Name"), std::vector<std::string>{"ID"});

  First.Session.LogInAs(ann);
  const std::vector<TRow> asAnn = Read(Db(), u"Views");
  ASSERT_EQ(asAnn.size(), 1u) << "granted to Public";
  EXPECT_EQ(asAnn[0].at("Name"), "V");
  // Ann may see that the view exists but not how it is made: for her the definition and both SQL
  // texts are null in the very row where the administrator reads them.
  EXPECT_EQ(asAnn[0].at("Definition"), "NULL");
  EXPECT_EQ(asAnn[0].at("CreateSQL"), "NULL");
  EXPECT_EQ(asAnn[0].at("DropSQL"), "NULL");
}

TEST_F(InformationSchema, EmptyListsOfViewsRoutinesAndTheirPartsReadAsNoRows) {
  TZQBBaseTable* table = AddTable(Db(), u"A", 1);
  Db().CatalogManager()->BeginUpdate();
  // The true beside ID asks for descending order and is read back below as Descending "TRUE".
  zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"ByID", 0, {{u"ID", true}});
  Db().CatalogManager()->EndUpdate();
  for (const char16_t* name :
       {u"Views", u"TemporaryViews", u"ViewPrivileges", u"ViewColumns", u"ViewIndexes",
        u"ViewIndexColumns", u"Procedures", u"ProcedurePrivileges", u"ProcedureParams",
        u"Functions", u"FunctionPrivileges", u"FunctionParams", u"Triggers", u"TriggerColumns"}) {
    SCOPED_TRACE(U8(name));
    EXPECT_TRUE(Read(Db(), name).empty());
  }
  // The primary key's own index is hidden.
  const std::vector<TRow> indexes = Read(Db(), u"Indexes");
  EXPECT_EQ(Column(indexes, "Name"), std::vector<std::string>{"ByID"});
  EXPECT_EQ(Column(indexes, "Type"), std::vector<std::string>{"Index"});
  const std::vector<TRow> columns = Read(Db(), u"IndexColumns");
  // One row in all, so the columns of the hidden key index are left out here just as the index
  // itself is left out of Indexes.
  ASSERT_EQ(columns.size(), 1u);
  EXPECT_EQ(columns[0].at("ColumnName"), "ID");
  EXPECT_EQ(columns[0].at("Descending"), "TRUE");
  // Null because the indexed column is an integer, which has no collation.
  EXPECT_EQ(columns[0].at("Collation"), "NULL");
}

}  // namespace
