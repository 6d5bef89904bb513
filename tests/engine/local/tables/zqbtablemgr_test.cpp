// Table manager: open and close of a real table (its files, the objects it
// owns, the keep-open state, the file manager its schema gives), the file
// set of a new and of a damaged table, and a failed pool open.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "engine/catalog/zqbcatalogschemas.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"

namespace {

using namespace zqbtablemgrtest;

// Drives table managers through a test session: Open returns a manager, a TTestRow carries the
// values and row counters that Insert works on, and Close or a pool call ends the use. Between
// those steps the tests compare the manager's state with the files on disk and the table's lock
// state. The pool keeps a closed manager for reuse, so a test that needs the files examined afresh
// must also remove the unused manager. Settings such as KeepTables, the pool's factory and a
// table's lock slot are set before the open that depends on them. Expected failures are checked by
// error code, often with the message and with what the failed call left behind.
class TableManager : public TTableManagerWorld {};

TEST_F(TableManager, FirstOpenCreatesTheFilesOfANewTable) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->Opened());
  EXPECT_TRUE(m->Initialized());
  EXPECT_EQ(m->UseCount(), 1);
  EXPECT_TRUE(FileExists(u"Parent.ZQBTbl"));
  EXPECT_TRUE(FileExists(u"Parent.ZQBIdx"));
  // The file set follows the table's definition: Parent gets rows and indexes only, while Docs
  // further down, which has a BLOB column, also gets a BLOB file.
  EXPECT_FALSE(FileExists(u"Parent.ZQBBlb"));
  s.Close(m);
  // Reading m after Close relies on the pool still owning the closed manager; Close ends the use
  // but does not destroy the object.
  EXPECT_FALSE(m->Opened());
}

}  // namespace

namespace {

TEST_F(TableManager, WorldInsertsRowsThroughTheRealLayers) {
  TTestSession& s = Session();
  TZQBTableManager* parent = s.Open(u"Parent");
  {
    TTestRow row(parent);
    // Declared columns start at position 1, so row[1] is Parent's integer key and row[2] its text.
    row[1]->SetAsInteger(7);
    row[2]->SetAsString(u"seven");
    EXPECT_TRUE(
        parent->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
    EXPECT_EQ(parent->RowCount(), 1);
  }
  TZQBTableManager* items = s.Open(u"Items");
  TTestRow row(items);
  TZQBColumns* columns = items->Table()->Columns();
  // Looks the position up by name on each call, so the test does not depend on where the default,
  // generated and identity columns stand in Items.
  auto at = [&](const char16_t* Name) { return row[columns->FindColumn(Name, true)->Position()]; };
  at(u"ID")->SetAsInteger(1);
  at(u"Name")->SetAsString(u"first");
  at(u"Amount")->SetAsInteger(3);
  at(u"Notes")->SetAsString(u"red green");
  // Refers to the Parent row inserted above with the key 7.
  at(u"ParentID")->SetAsInteger(7);
  ASSERT_TRUE(items->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  EXPECT_EQ(items->RowCount(), 1);
  // Insert works on the caller's row values, so columns the test never set can be read back from
  // the same row afterwards.
  EXPECT_EQ(at(u"Qty")->GetInteger(), 1);     // default
  EXPECT_EQ(at(u"Total")->GetInteger(), 10);  // generated
  EXPECT_FALSE(at(u"Seq")->Null());           // identity
  s.Close(items);
  s.Close(parent);
}

}  // namespace

namespace {

TEST_F(TableManager, WorldChecksConstraintsWithTheRowsValues) {
  TTestSession& s = Session();
  TZQBTableManager* items = s.Open(u"Items");
  TTestRow row(items);
  TZQBColumns* columns = items->Table()->Columns();
  auto at = [&](const char16_t* Name) { return row[columns->FindColumn(Name, true)->Position()]; };
  at(u"ID")->SetAsInteger(1);
  at(u"Name")->SetAsString(u"first");
  // The one bad value: ID and Name are filled in so that the negative amount is what stops the
  // insert.
  at(u"Amount")->SetAsInteger(-3);
  std::u16string message;
  EXPECT_EQ(zqbtabletest::ErrorCodeOf(
                [&] {
                  items->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter,
                                false);
                },
                &message),
            1004);
  // RaiseNotNullError also gives 1004, so the code alone does not prove which rule failed; the
  // constraint's name in the message does.
  EXPECT_NE(message.find(u"chk_amount"), std::u16string::npos) << U8(message);
  // The refused insert must not have been counted as a row.
  EXPECT_EQ(items->RowCount(), 0);
  s.Close(items);
}

}  // namespace

namespace {

TEST_F(TableManager, OwnsItsWorkObjectsOnlyWhileOpened) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Items");
  EXPECT_NE(m->GetRowsetManager(), nullptr);
  EXPECT_NE(m->RowsetNavigator(), nullptr);
  // One navigator is expected for each index of the table, and none once the table is closed.
  EXPECT_EQ(m->IndexNavigatorCount(), m->Table()->Indexes()->Count());
  EXPECT_NE(m->RowLocks(), nullptr);
  EXPECT_NE(m->TransactionRowLocks(), nullptr);
  EXPECT_NE(m->ConstraintRowLocks(), nullptr);
  // Items has BLOB columns in no table here, so no BLOB file exists.
  EXPECT_FALSE(FileExists(u"Items.ZQBBlb"));
  EXPECT_TRUE(m->Exists());
  s.Close(m);
  EXPECT_FALSE(m->Opened());
  EXPECT_EQ(m->GetRowsetManager(), nullptr);
  EXPECT_EQ(m->RowsetNavigator(), nullptr);
  EXPECT_EQ(m->IndexNavigatorCount(), 0);
  EXPECT_EQ(m->RowLocks(), nullptr);
  // An empty state set means that closing gave up the table lock along with the work objects.
  EXPECT_EQ(m->Table()->LockState(), TZQBLockStates());
}

TEST_F(TableManager, KeptOpenTableStaysIdleWithItsFilesAndSharedLock) {
  TTestSession& s = Session();
  // Must be set before the open, since KeepOpen is already expected to be true while the table is
  // in use.
  s.KeepTables = true;
  TZQBTableManager* m = s.Open(u"Parent");
  EXPECT_TRUE(m->KeepOpen());
  s.Close(m);
  // Opened and Initialized part ways here: the idle manager keeps its files and rowset manager,
  // but counts as uninitialized until the next open.
  EXPECT_TRUE(m->Opened());
  EXPECT_FALSE(m->Initialized());
  EXPECT_NE(m->GetRowsetManager(), nullptr);
  EXPECT_TRUE(m->Table()->LockState().Contains(lsSharedLocked));
  // Another session's insert is seen after the reopen.
  TTestSession& other = AddSession();
  TZQBTableManager* o = other.Open(u"Parent");
  TTestRow row(o);
  row[1]->SetAsInteger(1);
  ASSERT_TRUE(o->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  other.Close(o);
  // The same pointer shows that the idle manager was reused; the row count of 1 below then shows
  // that it did not go on using its old count of 0.
  EXPECT_EQ(s.Open(u"Parent"), m);
  EXPECT_TRUE(m->Initialized());
  EXPECT_EQ(m->RowCount(), 1);
  s.Close(m);
  // An exclusively opened table is not kept open.
  s.Pool.CloseAll();
  // KeepTables is still true, so the exclusive mode alone accounts for KeepOpen being false.
  // CloseAll comes first because the idle manager still holds its shared lock.
  TZQBTableManager* x = s.Open(u"Parent", ltExclusive);
  EXPECT_FALSE(x->KeepOpen());
  s.Close(x);
  EXPECT_FALSE(x->Opened());
}

TEST_F(TableManager, AMissingFileOfAnExistingTableIsNotRecreated) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  row[1]->SetAsInteger(1);
  ASSERT_TRUE(m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  s.Pool.CloseAll();
  // Measured only after CloseAll, so that the size compared at the end is that of a closed file
  // with the inserted row in it.
  const auto rowsSize = std::filesystem::file_size(Folder.NativePath("Parent.ZQBTbl"));
  std::filesystem::remove(Folder.NativePath("Parent.ZQBIdx"));
  s.Pool.RemoveAllUnused();
  std::u16string message;
  // With the row file still present the table counts as existing, so the open must report the lost
  // index file instead of creating it as it does for a new table.
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { s.Open(u"Parent"); }, &message), 100);
  EXPECT_NE(message.find(u"Parent.ZQBIdx is not present on disk and a repair is required"),
            std::u16string::npos)
      << U8(message);
  // Nothing was created, the rows are untouched, and the failed open left
  // no manager and no lock.
  EXPECT_FALSE(FileExists(u"Parent.ZQBIdx"));
  EXPECT_EQ(std::filesystem::file_size(Folder.NativePath("Parent.ZQBTbl")), rowsSize);
  EXPECT_EQ(s.Table(u"Parent")->ManagerHandle(), 0);
  EXPECT_EQ(s.Table(u"Parent")->LockState(), TZQBLockStates());
}

TEST_F(TableManager, TheSchemaChoosesTheFileManager) {
  TTestSession& s = Session();
  zqblocktest::TSharedOSFileManager configFiles;
  s.ConfigFiles = &configFiles;
  // Builds a table in the catalog only, named "T" plus the schema name, such as TInformation. No
  // file is needed because the managers below are never opened.
  auto table = [&](const std::u16string& SchemaName) {
    TZQBSchema* schema = s.World.Catalog.AddSchema(SchemaName);
    auto* t = static_cast<TZQBBaseTable*>(schema->Tables()->GetNewObject());
    t->SetName(u"T" + SchemaName);
    t->CreateSystemColumns();
    schema->Tables()->Add(t);
    return t;
  };
  // Constructed directly with the session as owner, bypassing the pool, so these managers live on
  // the stack and end with the test.
  TZQBTableManager information(&s, table(u"Information"));
  EXPECT_EQ(information.GetFileManager(), &configFiles);
  TZQBTableManager other(&s, table(u"Other"));
  EXPECT_EQ(other.GetFileManager(), nullptr);
  // The two accessors differ when the schema gives no file manager: GetFileManager returns null,
  // while FileManager raises error 100.
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { other.FileManager(); }), 100);
  TZQBTableManager stored(&s, s.Table(u"Parent"));
  EXPECT_EQ(stored.GetFileManager(), &Files);
}

TEST_F(TableManager, ASessionTemporaryTableLeavesNoFilesBehind) {
  TTestSession& s = Session();
  TZQBBaseTable* scratch = s.World.CreateTable("CREATE TEMPORARY TABLE scratch (x INTEGER)");
  scratch->SetLockSlot(3);
  TZQBTableManager* m = s.Open(scratch);
  // The path is copied while the table is open, because the rowset manager that supplies it is
  // gone after the close.
  const std::string rows = U8(m->GetRowsetManager()->FullFileName());
  EXPECT_FALSE(m->KeepOpen());
  EXPECT_TRUE(std::filesystem::exists(rows));
  // Removed from the pool while still in use: closed, destroyed, dropped.
  s.Pool.Remove(scratch);
  EXPECT_FALSE(std::filesystem::exists(rows));
  EXPECT_EQ(scratch->ManagerHandle(), 0);
}

// A table manager whose first open fails for the tables named in Fail.
class TFailingManager : public TZQBTableManager {
 public:
  // Fail is kept by reference, so the caller's set must outlive every open of this manager.
  TFailingManager(TZQBTableManagerOwner* Owner, TZQBPrivilegedSchemaObject* Object,
                  const std::set<std::u16string>& Fail)
      : TZQBTableManager(Owner, Object), FFail(Fail) {}
  // The base open runs first, so the error strikes when the table is already open and the caller
  // has real state to undo.
  void OpenObject() override {
    TZQBTableManager::OpenObject();
    if (FFail.count(Table()->Name()) != 0) throw EZQBException(601, u"open failed");
  }

 private:
  // A reference rather than a copy: changing the set later also changes how managers that already
  // exist behave.
  const std::set<std::u16string>& FFail;
};

TEST_F(TableManager, AFailedReferencedOpenClosesTheTablesOpenedBeforeIt) {
  TTestSession& s = Session();
  std::set<std::u16string> fail;
  // Installed before the first open so that the pool builds every manager of this test as a
  // TFailingManager.
  s.Pool.Factory = [&](TZQBTableManagerOwner* Owner, TZQBPrivilegedSchemaObject* Object) {
    return std::make_unique<TFailingManager>(Owner, Object, fail);
  };
  // Gives each table its own lock slot: 10, 11 and 12 for A, B and C, then 13 for Child.
  int32_t slot = 10;
  for (const char* name : {"A", "B", "C"})
    s.World
        .CreateTable(std::string("CREATE TABLE \"") + name +
                     "\" (ID INTEGER, CONSTRAINT pk PRIMARY KEY (ID))")
        ->SetLockSlot(slot++);
  s.World
      .CreateTable(
          "CREATE TABLE \"Child\" (ID INTEGER, A INTEGER, B INTEGER, C INTEGER, "
          "CONSTRAINT fa FOREIGN KEY (A) REFERENCES \"A\" (ID), "
          "CONSTRAINT fb FOREIGN KEY (B) REFERENCES \"B\" (ID), "
          "CONSTRAINT fc FOREIGN KEY (C) REFERENCES \"C\" (ID))")
      ->SetLockSlot(slot++);
  // C belongs to the last foreign key, which leaves A and B to be opened before the failure.
  fail = {u"C"};
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { s.Open(u"Child"); }), 601);
  for (const char16_t* name : {u"A", u"B", u"C", u"Child"}) {
    SCOPED_TRACE(U8(name));
    TZQBBaseTable* table = s.Table(name);
    // The failed open leaves the managers in the pool, closed and with a use count of 0, so they
    // can be fetched here and reused below.
    auto* manager = static_cast<TZQBTableManager*>(s.Pool.Get(table, false));
    EXPECT_FALSE(manager->Opened());
    EXPECT_EQ(manager->UseCount(), 0);
    EXPECT_EQ(table->LockState(), TZQBLockStates());
  }
  // Once C opens, Child opens with all three.
  fail.clear();
  // The managers from the failed attempt see the emptied set through their reference, so the same
  // objects now open.
  TZQBTableManager* child = s.Open(u"Child");
  for (const char16_t* name : {u"A", u"B", u"C"})
    EXPECT_TRUE(static_cast<TZQBTableManager*>(s.Pool.Get(s.Table(name), false))->Opened());
  s.Close(child);
  // Closing Child alone must also release the three tables that its open brought in.
  for (const char16_t* name : {u"A", u"B", u"C"})
    EXPECT_FALSE(static_cast<TZQBTableManager*>(s.Pool.Get(s.Table(name), false))->Opened());
}

TEST_F(TableManager, RaisersUseTheObjectsOwnMessage) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Items");
  TZQBColumn* name = m->Table()->Columns()->FindColumn(u"Name", true);
  std::u16string message;
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { m->RaiseNotNullError(name); }, &message), 1004);
  EXPECT_EQ(U8(message), "The column Name in the table Items cannot be NULL");
  // A column's own code and text replace both the standard 1004 and the standard message.
  name->SetErrorCode(20010);
  name->SetErrorMessage(u"Name is required");
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { m->RaiseNotNullError(name); }, &message), 20010);
  EXPECT_EQ(U8(message), "Name is required");
  // The message names the table passed in, Parent, and not the manager's own table, Items.
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { m->RaiseNotOpenError(s.Table(u"Parent")); }, &message),
            402);
  EXPECT_EQ(U8(message),
            "The table Parent must be open in order to perform this operation (CHECK CONSTRAINT)");
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { m->RaiseWriteNotCompletedError(); }, &message), 100);
  EXPECT_EQ(U8(message),
            "There is an error in the metadata for the table Items (A write operation did not "
            "complete and a repair is required)");
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { m->RaiseReadOnlyError(u"INSERT"); }, &message), 403);
  s.Close(m);
}

}  // namespace

namespace {

TEST_F(TableManager, DefaultsFillOnlyNullColumnsWhileEnabled) {
  TTestSession& s = Session();
  TZQBTableManager* parent = s.Open(u"Parent");
  TTestRow p(parent);
  p[1]->SetAsInteger(7);
  ASSERT_TRUE(parent->Insert(p.Values.get(), p.Number, p.Version, p.UpdateCounter, false));
  TZQBTableManager* items = s.Open(u"Items");
  const int32_t qty = items->Table()->Columns()->FindColumn(u"Qty", true)->Position();
  struct TCase {
    bool Given;
    bool Enabled;
    bool Null;
    // Expected value, compared only when the column is not expected to be NULL.
    int32_t Qty;
  };
  // Unset with defaults on gives 1; a given 5 stays 5; unset with defaults off stays NULL, so its
  // 0 is never compared.
  const TCase cases[] = {{false, true, false, 1}, {true, true, false, 5}, {false, false, true, 0}};
  for (const TCase& c : cases) {
    // A new row for each case, so a value set or defaulted in one case cannot reach the next.
    TTestRow row(items);
    if (c.Given) row[qty]->SetAsInteger(5);
    items->Table()->SetDefaultsEnabled(c.Enabled);
    items->AssignDefaultValues(row.Values.get());
    EXPECT_EQ(row[qty]->Null(), c.Null);
    if (!c.Null) {
      EXPECT_EQ(row[qty]->GetInteger(), c.Qty);
    }
  }
  items->Table()->SetDefaultsEnabled(true);
  EXPECT_TRUE(s.Contexts.empty());
  s.Close(items);
  s.Close(parent);
}

}  // namespace

namespace {

TEST_F(TableManager, BlobAndChangeLogFilesBelongToTheSetOnlyWhenUsed) {
  TTestSession& s = Session();
  TZQBBaseTable* docs = s.World.CreateTable("CREATE TABLE \"Docs\" (ID INTEGER, Body BLOB)");
  docs->SetLockSlot(4);
  // Published before the open, because the change log file joins the set on that condition.
  docs->SetIsPublished(true);
  const std::u16string blob = u"Docs" + s.Settings.BlobExtension();
  const std::u16string log = u"Docs" + s.Settings.PublishExtension();
  TZQBTableManager* m = s.Open(docs);
  EXPECT_TRUE(FileExists(u"Docs.ZQBTbl"));
  EXPECT_TRUE(FileExists(blob));
  EXPECT_TRUE(FileExists(log));
  // Rows, indexes, BLOBs and the change log.
  EXPECT_EQ(m->PresentFiles().size(), 4u);
  EXPECT_TRUE(m->Exists());
  EXPECT_EQ(m->PublishedUpdatesSize(), 0);
  s.Close(m);
  s.Pool.RemoveAllUnused();
  // A lost BLOB file of an existing table is a repair, never an empty file.
  std::filesystem::remove(Folder.NativePath(U8(blob)));
  std::u16string message;
  // Only the BLOB file is gone; the other three mark the table as existing, so the open fails with
  // 100 and leaves no manager behind.
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { s.Open(docs); }, &message), 100);
  EXPECT_NE(message.find(blob + u" is not present on disk"), std::u16string::npos) << U8(message);
  EXPECT_FALSE(FileExists(blob));
  EXPECT_EQ(docs->ManagerHandle(), 0);
}

}  // namespace
