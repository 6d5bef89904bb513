// Table creation, temporary tables, drop, rename and empty of the database
// manager: the creation bracket with the files of an earlier table moved to
// their backup copies and a cancel that leaves the catalogue file as it was;
// session and internal temporary tables with their names and files, gone at
// close; drop and rename with their files, their refusals (a dependent
// view, a table in use, privileges, the transaction) changing nothing; empty
// with its privileges; failed catalogue writes through the fault-injecting
// file manager. Real lock, catalogue and table files in a scratch folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/catalog/zqbcatalogviews.h"
#include "engine/services/zqbenginesettings.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"
#include "tests/support/zqbfaultfilemgr.h"

namespace {

using namespace zqblocaldbtest;
using zqblocktest::U8;

// Runs a database manager on files in a scratch folder and checks each operation from three sides:
// the catalogue in memory, the files on disk and the status strings the session records. The
// fixture opens the database shared before each test, and its helpers create a table through the
// begin and end calls. Further sessions on the same world show what reaches other users. Refusals
// are proved harmless by comparing the catalogue file's bytes before and after. A second fixture
// runs the manager over a file manager that fails a chosen write and tells flushed bytes from
// written ones.
class DatabaseTables : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  // Declared after World because it is built from it; destruction runs in reverse, so the session
  // goes while its world still exists.
  TDatabaseSession First{World};

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  void SetUp() override {
    // The folder has to exist before TemporaryFiles lists it, since iterating a missing directory
    // throws. It holds the temporary tables' files only, so counting its entries counts those
    // files.
    std::filesystem::create_directories(Native(World.Folder.Path()) + "Temp");
    First.Session.Settings.SetTempTablesPath(World.Folder.Path() + u"Temp");
    Db().Open(ltShared);
  }
  std::string Path(const std::string& File) { return Native(World.DatabasePath()) + "/" + File; }
  bool Exists(const std::string& File) { return std::filesystem::exists(Path(File)); }
  std::vector<std::string> TemporaryFiles() {
    std::vector<std::string> names;
    for (const auto& entry :
         std::filesystem::directory_iterator(Native(World.Folder.Path()) + "Temp"))
      names.push_back(entry.path().filename().string());
    return names;
  }
  // CREATE TABLE Name (ID INTEGER, Name VARCHAR(20)) with an index on Name.
  TZQBBaseTable* CreateTable(TZQBLocalDatabaseManager& Manager, const std::u16string& Name) {
    // Outside the try: if the begin itself raises, there is no definition to cancel.
    TZQBBaseTable* table = Manager.BeginCreateTable(Name);
    try {
      table->CreateSystemColumns();
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
      zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"Name", ZQB_DT_CHAR, 20);
      // The index refers to its column by name, so it is added after the column.
      zqbcatalogtest::TSchemaCatalog::AddIndex(table, u"ByName", 0, {{u"Name", false}});
      table->CheckForPrimaryKeyConstraint();
      Manager.EndCreateTable(table);
    } catch (...) {
      // Whatever fails after the begin, a refusal by EndCreateTable included, has to be followed
      // by a cancel, or the creation stays open. The rethrow then hands the original error to
      // Raised.
      Manager.CancelCreateTable(table);
      throw;
    }
    return table;
  }
  // The whole file as bytes, so that two calls compared show even a change that leaves the
  // definitions the same.
  std::vector<char> Catalogue() { return FileBytes(Path("ZQBDatabase.ZQBCat")); }
};

TEST_F(DatabaseTables, CreateTableWritesTheCatalogueAndTheFilesComeAtTheFirstOpen) {
  TZQBBaseTable* table = CreateTable(Db(), u"T");
  EXPECT_EQ(Db().LastCreatedTable(), table);
  EXPECT_EQ(table->InternalName(), u"T");
  EXPECT_GE(table->LockSlot(), 1);
  // A status is the operation, a phase and the table's name: 0 at the start, 2 after success, and
  // 1 when the operation is cancelled or fails.
  EXPECT_EQ(First.Session.Statuses, (std::vector<std::string>{"create 0 T", "create 2 T"}));
  // The creation has written the definition only; InsertRows opens the table, and that open makes
  // the files.
  EXPECT_FALSE(Exists("T.ZQBTbl"));
  InsertRows(Db(), u"T", {1, 2, 3});
  EXPECT_TRUE(Exists("T.ZQBTbl"));
  EXPECT_TRUE(Exists("T.ZQBIdx"));
  // The definition has no BLOB column, so no BLOB file is made even at the open.
  EXPECT_FALSE(Exists("T.ZQBBlb"));

  // Another session reads the definition and the rows from the files.
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  ASSERT_NE(FindTable(*other.Manager, u"T"), nullptr);
  EXPECT_EQ(FindTable(*other.Manager, u"T")->Indexes()->Count(), table->Indexes()->Count());
  EXPECT_EQ(RowCount(*other.Manager, u"T"), 3);
  other.Manager->Close(false);

  // A second table gets another lock slot.
  TZQBBaseTable* second = CreateTable(Db(), u"U");
  // Locks are taken by slot, so two tables sharing one would block each other.
  EXPECT_NE(second->LockSlot(), table->LockSlot());
}

TEST_F(DatabaseTables, FilesOfAnEarlierTableOfTheNameBecomeBackupCopies) {
  // Nothing has been created yet, so the folder may be missing; the call does nothing if it is
  // there.
  std::filesystem::create_directories(Native(World.DatabasePath()));
  std::ofstream(Path("T.ZQBTbl")) << "old rows";
  std::ofstream(Path("T.ZQBIdx")) << "old index";
  // A backup copy that already exists must be replaced: afterwards T.ZQBIdx.Old reads "old index",
  // no longer "older index".
  std::ofstream(Path("T.ZQBIdx.Old")) << "older index";
  std::ofstream(Path("T.ZQBBlb")) << "old blobs";  // the new table has no BLOB column
  CreateTable(Db(), u"T");
  EXPECT_FALSE(Exists("T.ZQBTbl"));
  EXPECT_FALSE(Exists("T.ZQBIdx"));
  EXPECT_FALSE(Exists("T.ZQBBlb"));
  EXPECT_EQ(FileBytes(Path("T.ZQBTbl.Old")), (std::vector<char>{'o', 'l', 'd', ' ', 'r', 'o', 'w', 's'}));
  const std::vector<char> index = FileBytes(Path("T.ZQBIdx.Old"));
  EXPECT_EQ(std::string(index.begin(), index.end()), "old index");
  // The leftover BLOB file is removed without a backup copy, unlike the row and index files, which
  // the new table has too.
  EXPECT_FALSE(Exists("T.ZQBBlb.Old"));
  // Counting opens the table and so makes new files; a count of 0 shows that nothing was read from
  // the earlier ones.
  EXPECT_EQ(RowCount(Db(), u"T"), 0);
}

TEST_F(DatabaseTables, ACancelledCreationLeavesTheCatalogueFileByteIdentical) {
  CreateTable(Db(), u"A");
  const std::vector<char> before = Catalogue();
  // Keeps the comparison below from passing on two empty reads.
  ASSERT_FALSE(before.empty());
  TZQBBaseTable* table = Db().BeginCreateTable(u"T");
  table->CreateSystemColumns();
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
  Db().CancelCreateTable(table);
  EXPECT_EQ(Catalogue(), before);
  EXPECT_EQ(FindTable(Db(), u"T"), nullptr);
  // Null and not A, although A was created successfully before: an abandoned creation leaves no
  // last created table.
  EXPECT_EQ(Db().LastCreatedTable(), nullptr);
  EXPECT_EQ(First.Session.Statuses.back(), "create 1 T");
  // The catalogue is free again: another session changes it.
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  // This would fail if the cancelled creation still held the catalogue.
  CreateTable(*other.Manager, u"T");
  other.Manager->Close(false);

  // A name already taken is refused at the end; the cancel then changes
  // nothing either.
  const std::vector<char> taken = Catalogue();
  // The refusal comes from EndCreateTable; the helper's catch cancels before the error arrives
  // here, so the comparison below covers both steps.
  EXPECT_EQ(Raised([&] { CreateTable(Db(), u"A"); }).Code, 400);
  EXPECT_EQ(Catalogue(), taken);
  // T was created by the other session, so finding it here shows that this session has taken in
  // the changed catalogue.
  EXPECT_NE(FindTable(Db(), u"T"), nullptr);
}

TEST_F(DatabaseTables, RefusalsOfTheDefinitionChanges) {
  CreateTable(Db(), u"A");
  // Prepare sets up the obstacle, Action has to raise Code, and an empty Message means that only
  // the code is compared.
  struct TCase {
    const char* Name;
    std::function<void()> Prepare;
    std::function<void()> Action;
    int32_t Code;
    std::string Message;
  };
  const TCase cases[] = {
      {"create on a closed database", [&] { Db().Close(true); },
       [&] { Db().BeginCreateTable(u"T"); }, 402,
       "The database DB must be open in order to perform this operation (CREATE TABLE T)"},
      {"drop on a closed database", [&] { Db().Close(true); }, [&] { Db().DropTable(u"A"); }, 402,
       "The database DB must be open in order to perform this operation (DROP TABLE A)"},
      {"rename on a read-only database", [&] { First.Entry.SetReadOnly(true); },
       [&] { Db().RenameTable(u"A", u"B"); }, 403,
       "The database DB is read-only and this operation cannot be performed (RENAME TABLE A TO B)"},
      {"empty on a closed database", [&] { Db().Close(true); },
       [&] { Db().EmptyTable(u"A", false); }, 402,
       "The database DB must be open in order to perform this operation (EMPTY TABLE A)"},
      {"create without Create", [&] { First.Session.DeniedPrivileges = {4}; },
       [&] { Db().BeginCreateTable(u"T"); }, 503, "Insufficient privileges (CREATE TABLE T)"},
      {"drop without Drop", [&] { First.Session.DeniedPrivileges = {6}; },
       [&] { Db().DropTable(u"a"); }, 503, "Insufficient privileges (DROP TABLE a)"},
      {"rename without Alter", [&] { First.Session.DeniedPrivileges = {5}; },
       [&] { Db().RenameTable(u"A", u"B"); }, 503, "Insufficient privileges (RENAME TABLE A TO B)"},
      {"empty without Delete, with the table's own name",
       [&] { First.Session.DeniedPrivileges = {3}; }, [&] { Db().EmptyTable(u"a", false); }, 503,
       "Insufficient privileges (EMPTY TABLE A)"},
      {"empty ignoring constraints needs an administrator",
       [&] { First.Session.Administrator = false; }, [&] { Db().EmptyTable(u"A", true); }, 502,
       "Administrator privileges are required (EMPTY TABLE A)"},
      {"rename to a used name", [&] { CreateTable(Db(), u"B"); },
       [&] { Db().RenameTable(u"A", u"b"); }, 400, ""},
      {"drop of an unknown table", [] {}, [&] { Db().DropTable(u"Nowhere"); }, 401, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    c.Prepare();
    // Taken after Prepare, because a preparation may change the catalogue itself: the case of the
    // used name creates B.
    const std::vector<char> before = Catalogue();
    const TRaised raised = Raised(c.Action);
    EXPECT_EQ(raised.Code, c.Code) << raised.Message;
    if (!c.Message.empty()) {
      EXPECT_EQ(raised.Message, c.Message);
    }
    EXPECT_EQ(Catalogue(), before);
    // Undoes whatever Prepare did, so that each case meets only its own obstacle. Table B stays
    // once created; the case after it does not use that name.
    First.Session.DeniedPrivileges.clear();
    First.Session.Administrator = true;
    First.Entry.SetReadOnly(false);
    // Only the cases that close the database need this; the others leave it open.
    if (!Db().Opened()) Db().Open(ltShared);
    EXPECT_NE(FindTable(Db(), u"A"), nullptr);
    // The catalogue's bracket was left: a creation goes through.
    CreateTable(Db(), u"Probe");
    // Removed again so that the next round can create the same name.
    Db().DropTable(u"Probe");
  }
}

TEST_F(DatabaseTables, DropTableDeletesTheFilesAndTheDefinition) {
  CreateTable(Db(), u"T");
  InsertRows(Db(), u"T", {1});
  ASSERT_TRUE(Exists("T.ZQBTbl"));
  // Drops the statuses of the creation, so the exact list below holds the drop's alone.
  First.Session.Statuses.clear();
  // Names are found whatever their case: "t" drops T, and the statuses carry the stored spelling.
  Db().DropTable(u"t");
  EXPECT_EQ(FindTable(Db(), u"T"), nullptr);
  EXPECT_FALSE(Exists("T.ZQBTbl"));
  EXPECT_FALSE(Exists("T.ZQBIdx"));
  EXPECT_EQ(First.Session.Statuses, (std::vector<std::string>{"drop 0 T", "drop 2 T"}));
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  EXPECT_EQ(FindTable(*other.Manager, u"T"), nullptr);
  other.Manager->Close(false);
}

TEST_F(DatabaseTables, ADropOrRenameOfATableInUseIs300AndChangesNothing) {
  CreateTable(Db(), u"T");
  InsertRows(Db(), u"T", {1});
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  // Keeping the table open in the other session is what stands in the way of the exclusive lock.
  TZQBTableManager* used = OpenTable(*other.Manager, u"T");
  // Each refusal comes after the exclusive lock's time-out (1000 ms).
  const std::vector<char> before = Catalogue();
  for (const std::function<void()>& action : std::vector<std::function<void()>>{
           [&] { Db().DropTable(u"T"); }, [&] { Db().RenameTable(u"T", u"U"); }}) {
    First.Session.Statuses.clear();
    EXPECT_EQ(Raised(action).Code, 300);
    // The last three characters are compared so that one check serves both operations: "drop 1 T"
    // and "rename 1 T" both end in "1 T".
    EXPECT_EQ(First.Session.Statuses.back().substr(First.Session.Statuses.back().size() - 3), "1 T");
    EXPECT_EQ(Catalogue(), before);
    EXPECT_TRUE(Exists("T.ZQBTbl"));
    // An empty set: the failed attempt has left no lock of this session on T.
    EXPECT_EQ(FindTable(Db(), u"T")->LockState(), TZQBLockStates());
  }
  // Once the other session lets go of T the same rename succeeds, so the refusals came from the
  // use alone and left the row in place.
  used->Close(false, true, true);
  other.Manager->Close(false);
  Db().RenameTable(u"T", u"U");
  EXPECT_EQ(RowCount(Db(), u"U"), 1);
}

TEST_F(DatabaseTables, ADropBlockedByAViewIs201AndChangesNothing) {
  CreateTable(Db(), u"T");
  // The view is put together by hand between the catalogue manager's begin and end of an update,
  // as a change to the schema's objects.
  Db().CatalogManager()->BeginUpdate();
  TZQBSchema* schema = Db().Catalog()->DefaultSchema();
  auto* view = static_cast<TZQBView*>(schema->Views()->GetNewObject(First.Session.CurrentUser()));
  view->SetName(u"V");
  // Reading from T is what makes the view depend on it and blocks the drop.
  view->Definition()->SetExpression(u"SELECT ID FROM T");
  schema->Views()->Add(view);
  view->GrantDefaultPrivileges();
  view->Compile();
  Db().CatalogManager()->EndUpdate();
  InsertRows(Db(), u"T", {1});
  // Taken after the update has ended; otherwise the view's own addition could pass for a change
  // made by the refused drop.
  const std::vector<char> before = Catalogue();
  const TRaised raised = Raised([&] { Db().DropTable(u"T"); });
  EXPECT_EQ(raised.Code, 201) << raised.Message;
  // The message has to name the view, so that the user knows what blocks the drop.
  EXPECT_NE(raised.Message.find("V"), std::string::npos) << raised.Message;
  EXPECT_EQ(Catalogue(), before);
  EXPECT_TRUE(Exists("T.ZQBTbl"));
  EXPECT_EQ(RowCount(Db(), u"T"), 1);
}

TEST_F(DatabaseTables, RenameTableRenamesTheFiles) {
  CreateTable(Db(), u"T");
  InsertRows(Db(), u"T", {1, 2});
  First.Session.Statuses.clear();
  Db().RenameTable(u"T", u"U");
  // The starting status carries the old name and the final one the new name.
  EXPECT_EQ(First.Session.Statuses, (std::vector<std::string>{"rename 0 T", "rename 2 U"}));
  TZQBBaseTable* table = FindTable(Db(), u"U");
  ASSERT_NE(table, nullptr);
  // A stored table's internal name follows the rename, and its files go with it; a temporary table
  // keeps both.
  EXPECT_EQ(table->InternalName(), u"U");
  EXPECT_FALSE(Exists("T.ZQBTbl"));
  EXPECT_TRUE(Exists("U.ZQBTbl"));
  EXPECT_TRUE(Exists("U.ZQBIdx"));
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  EXPECT_EQ(RowCount(*other.Manager, u"U"), 2);
  other.Manager->Close(false);
}

TEST_F(DatabaseTables, EmptyTable) {
  CreateTable(Db(), u"T");
  InsertRows(Db(), u"T", {1, 2, 3});
  First.Session.Statuses.clear();
  Db().EmptyTable(u"T", false);
  EXPECT_EQ(RowCount(Db(), u"T"), 0);
  EXPECT_EQ(First.Session.Statuses, (std::vector<std::string>{"empty 0 T", "empty 2 T"}));
  InsertRows(Db(), u"T", {4});
  // The second argument empties the table ignoring constraints, which is refused with 502 to a
  // session without administrator rights.
  Db().EmptyTable(u"T", true);  // an administrator
  EXPECT_EQ(RowCount(Db(), u"T"), 0);
  Db().StartTransaction({u"T"}, -1);
  // Being one of the transaction's own tables does not help: emptying is refused with 404 during
  // any transaction on it.
  EXPECT_EQ(Raised([&] { Db().EmptyTable(u"T", false); }).Code, 404);
  Db().Rollback();
}

TEST_F(DatabaseTables, SessionTemporaryTables) {
  CreateTable(Db(), u"A");
  const std::vector<char> catalogue = Catalogue();
  // True asks for a session table, which keeps the given name; false, used further down, asks for
  // an internal one, which is numbered.
  TZQBBaseTable* table = Db().BeginCreateTemporaryTable(u"Tmp", true);
  table->CreateSystemColumns();
  zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
  table->CheckForPrimaryKeyConstraint();
  Db().EndCreateTemporaryTable(table);
  EXPECT_TRUE(table->TemporaryForSession());
  EXPECT_EQ(table->Name(), u"Tmp");
  // The name the user sees and the internal name are separate here, which is why the later rename
  // can leave the files alone.
  EXPECT_NE(table->InternalName(), u"Tmp");
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 1);
  EXPECT_EQ(First.Session.Statuses.back(), "create 2 Tmp");
  InsertRows(Db(), u"Tmp", {1, 2});
  const std::vector<std::string> files = TemporaryFiles();
  // One file for the rows and one for the index; there is no BLOB column and so no third.
  EXPECT_EQ(files.size(), 2u);
  EXPECT_EQ(Catalogue(), catalogue);  // never in the catalogue file

  // A name a stored table holds is refused; the cancel frees the definition.
  TZQBBaseTable* clash = Db().BeginCreateTemporaryTable(u"A", true);
  // The clash is found at the end and not at the begin, so a definition exists by then and has to
  // be cancelled by hand.
  EXPECT_EQ(Raised([&] { Db().EndCreateTemporaryTable(clash); }).Code, 400);
  Db().CancelCreateTemporaryTable(clash);
  EXPECT_EQ(First.Session.Statuses.back(), "create 1 A");

  // Inside a transaction and without privileges, renamed and dropped; the
  // rename keeps the internal name and the files.
  Db().StartTransaction({u"A"}, -1);
  // These are the codes that refuse the rename and the drop of a stored table with 503 in the
  // refusal test; a temporary table ignores them.
  First.Session.DeniedPrivileges = {5, 6};
  const std::u16string internal = table->InternalName();
  Db().RenameTable(u"Tmp", u"Tmp2");
  EXPECT_EQ(table->Name(), u"Tmp2");
  EXPECT_EQ(table->InternalName(), internal);
  EXPECT_EQ(TemporaryFiles(), files);
  EXPECT_EQ(RowCount(Db(), u"Tmp2"), 2);
  Db().DropTable(u"Tmp2");
  // The drop deletes the files at once, without waiting for the transaction to end. The table
  // pointer is not used after it.
  EXPECT_TRUE(TemporaryFiles().empty());
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);
  // A stored table cannot be dropped meanwhile.
  First.Session.DeniedPrivileges.clear();
  // The denied privileges were cleared first, so the refusal has to be the transaction's 404 and
  // cannot be a 503.
  EXPECT_EQ(Raised([&] { Db().DropTable(u"A"); }).Code, 404);
  Db().Rollback();
  EXPECT_EQ(Catalogue(), catalogue);
}

TEST_F(DatabaseTables, InternalTemporaryTablesAreNumberedAndCloseDropsEveryTemporaryTable) {
  TZQBBaseTable* first = Db().BeginCreateTemporaryTable(u"Result", false);
  Db().EndCreateTemporaryTable(first);
  TZQBBaseTable* second = Db().BeginCreateTemporaryTable(u"result", false);
  Db().EndCreateTemporaryTable(second);
  // The number is added to the name as it was typed: Result becomes Result1, and result, the same
  // name in another case, gets 2.
  EXPECT_EQ(first->Name(), u"Result1");
  EXPECT_EQ(second->Name(), u"result2");
  EXPECT_TRUE(first->Temporary());
  EXPECT_FALSE(first->TemporaryForSession());
  EXPECT_NE(first->InternalName(), second->InternalName());
  TZQBBaseTable* unnamed = Db().BeginCreateTemporaryTable(u"", false);
  Db().EndCreateTemporaryTable(unnamed);
  // Without a given name the internal name serves as the visible one.
  EXPECT_EQ(unnamed->Name(), unnamed->InternalName());
  TZQBBaseTable* removed = Db().BeginCreateTemporaryTable(u"Gone", false);
  Db().EndCreateTemporaryTable(removed);
  // Takes the pointer by reference and sets it to null, so the removed definition cannot be
  // reached through it.
  Db().RemoveTemporaryTable(removed);
  EXPECT_EQ(removed, nullptr);

  TZQBBaseTable* session = Db().BeginCreateTemporaryTable(u"Mine", true);
  Db().EndCreateTemporaryTable(session);
  // These tables were ended without columns, which is accepted; the columns only have to be there
  // before InsertRows opens the files.
  for (TZQBBaseTable* table : {first, second, unnamed, session}) {
    table->CreateSystemColumns();
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
    table->CheckForPrimaryKeyConstraint();
    InsertRows(Db(), table->Name(), {1});
  }
  // An internal table's files last while it is open; the session table's
  // stay until it is dropped.
  EXPECT_EQ(TemporaryFiles().size(), 2u);
  TZQBTableManager* open = OpenTable(Db(), first->Name());
  // Opening one internal table brings two files back: 2 + 2 = 4.
  EXPECT_EQ(TemporaryFiles().size(), 4u);
  open->Close(false, true, true);
  Db().Close(false);
  // Closing removes the definitions of both kinds as well as the files; the catalogue object can
  // still be read afterwards.
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->TemporaryTables()->Count(), 0);
  EXPECT_TRUE(TemporaryFiles().empty());
}

// ---- Failed catalogue writes ------------------------------------------------------------

class DatabaseTableFaults : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  zqbtestsupport::TZQBFaultFileManager Disk;
  // Built from both World and Disk, so it is declared last and destroyed first.
  TDatabaseSession First{World, Disk};

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  std::u16string Name(const std::u16string& File) { return World.DatabasePath() + u"/" + File; }
  std::vector<uint8_t> Catalogue() { return Disk.Bytes(Name(u"ZQBDatabase.ZQBCat")); }
  void SetUp() override { Db().Open(ltShared); }
  TZQBBaseTable* Create(const std::u16string& Table) {
    TZQBBaseTable* table = Db().BeginCreateTable(Table);
    table->CreateSystemColumns();
    zqbcatalogtest::TSchemaCatalog::AddColumn(table, u"ID", ZQB_DT_INTEGER);
    table->CheckForPrimaryKeyConstraint();
    try {
      Db().EndCreateTable(table);
    } catch (...) {
      // A failed end does not clean up after itself: the cancel frees the definition, and the
      // rethrow lets the test see the error.
      Db().CancelCreateTable(table);
      throw;
    }
    return table;
  }
};

TEST_F(DatabaseTableFaults, AFailedCatalogueWriteLeavesEveryOperationUndone) {
  Create(u"T");
  InsertRows(Db(), u"T", {1, 2});
  const std::vector<uint8_t> catalogue = Catalogue();
  // The rows are kept beside the catalogue because drop and rename also touch the table's files.
  const std::vector<uint8_t> rows = Disk.Bytes(Name(u"T.ZQBTbl"));
  ASSERT_FALSE(rows.empty());
  struct TCase {
    const char* Name;
    std::function<void()> Action;
  };
  const TCase cases[] = {
      {"create", [&] { Create(u"N"); }},
      {"drop", [&] { Db().DropTable(u"T"); }},
      {"rename", [&] { Db().RenameTable(u"T", u"U"); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // 1 makes the first write from here on fail; 0 below takes the fault away.
    Disk.FailAt(zqbtestsupport::fkWrite, 1);
    // Any error will do, since the three operations need not report the same code.
    EXPECT_NE(Raised(c.Action).Code, 0);
    // Cleared before the checks, because RowCount opens the table and needs a working disk.
    Disk.FailAt(zqbtestsupport::fkWrite, 0);
    EXPECT_EQ(Catalogue(), catalogue);
    EXPECT_EQ(Disk.Bytes(Name(u"T.ZQBTbl")), rows);
    // For the rename: no file may be left under the new name when the catalogue still says T.
    EXPECT_FALSE(Disk.Exists(Name(u"U.ZQBTbl")));
    EXPECT_NE(FindTable(Db(), u"T"), nullptr);
    // For the failed creation: N must be gone from the definitions in memory as well as from the
    // file.
    EXPECT_EQ(FindTable(Db(), u"N"), nullptr);
    EXPECT_EQ(RowCount(Db(), u"T"), 2);
  }
  // With the disk working again, each goes through.
  Db().RenameTable(u"T", u"U");
  EXPECT_EQ(RowCount(Db(), u"U"), 2);
  Db().DropTable(u"U");
  EXPECT_FALSE(Disk.Exists(Name(u"U.ZQBTbl")));
}

// Statements that open a table, write it and close it again leave the
// journal to the open database: no table file is flushed after each of them
// (the commits ask no durability), and closing the database flushes them.
TEST_F(DatabaseTableFaults, ClosedTablesAreFlushedWhenTheDatabaseCloses) {
  Create(u"T");
  // One statement's worth of work: open the table, write a row, close it. The ASSERT leaves only
  // the lambda and not the test.
  auto insert = [&](int32_t ID) {
    auto* manager = static_cast<TZQBTableManager*>(Db().OpenTableManager(u"", u"T", false));
    ASSERT_NE(manager, nullptr);
    InsertRow(manager, ID);
    manager->Close(false, true, true);
  };
  insert(1);
  // Counted after the first insert, which also makes the table's files, so its flushes do not
  // enter the comparison.
  const int64_t flushes = Disk.Count(zqbtestsupport::fkFlush);
  for (int32_t id = 2; id <= 5; ++id) insert(id);
  EXPECT_EQ(Disk.Count(zqbtestsupport::fkFlush), flushes);
  // Some written bytes must still be unflushed here; otherwise the equality after the close would
  // prove nothing.
  EXPECT_NE(Disk.FlushedBytes(Name(u"T.ZQBTbl")), Disk.Bytes(Name(u"T.ZQBTbl")));
  EXPECT_EQ(RowCount(Db(), u"T"), 5);
  Db().Close(false);
  // After the close the flushed bytes equal the written ones, for the index as well as for the
  // rows.
  for (const char16_t* file : {u"T.ZQBTbl", u"T.ZQBIdx"}) {
    SCOPED_TRACE(U8(file));
    EXPECT_EQ(Disk.FlushedBytes(Name(file)), Disk.Bytes(Name(file)));
  }
  Db().Open(ltShared);
  EXPECT_EQ(RowCount(Db(), u"T"), 5);
}

}  // namespace
