// Publishing and update files between two databases: PUBLISH / UNPUBLISH,
// SAVE UPDATES into a store folder and LOAD UPDATES from it, in one process
// and in two; the refusals before any change; the store's file list with
// the details of update and backup files; a process killed while saving
// with RemoveUpdates never loses a change record; an update file listed in
// a table of the updates layout (its rights check, duplicates, a damaged
// file).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/catalog/zqbcatalogconstraints.h"
#include "engine/catalog/zqbcatalogindexes.h"
#include "engine/catalog/zqbcatalogtriggers.h"
#include "engine/catalog/zqbstores.h"
#include "engine/foundation/zqbcrypt.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/database/zqbbackupfile.h"
#include "engine/local/database/zqbstoremgr.h"
#include "engine/local/database/zqbupdatefile.h"
#include "tests/engine/catalog/zqbtableworld.h"
#include "tests/engine/local/database/zqblocaldbtxworld.h"
#include "tests/support/zqbforkedchild.h"

namespace zqbdbupdates_test {

namespace {

using namespace zqblocaldbtest;
using zqbcatalogtest::TSchemaCatalog;

// What a local store manager asks of its session, answered from the
// database session double.
class TStoreSession : public TZQBLocalStoreSession {
 public:
  explicit TStoreSession(TSessionDouble& Session) : FSession(Session) {}
  TZQBLockManager& ConfigLockManager() override { return FSession.ConfigLocks; }
  TZQBEngineManagerSettings& EngineSettings() override { return FSession.Settings; }
  void LogException(const std::exception&, int32_t) override {}
  void StartProgress() override {}
  void EndProgress() override {}
  bool SetProgress(int32_t) override { return true; }
  void ReportCopyFileStatus(int32_t, TZQBConfigObject*, const std::u16string&) override {}
  [[noreturn]] void RaiseStoreFileReadError(TZQBStore*, const std::u16string& Name) override {
    throw EZQBException(1306, u"Error reading from the file " + Name);
  }
  [[noreturn]] void RaiseStoreFileWriteError(TZQBStore*, const std::u16string& Name) override {
    throw EZQBException(1306, u"Error writing to the file " + Name);
  }
  int32_t CharacterSet() override { return 1; }

 private:
  TSessionDouble& FSession;
};

// One database "DB" in its own folder, with the store "Updates" over a
// folder the sites share.
struct TSite {
  TSite(TDatabaseWorld& World, TZQBFileManager& Files, const std::u16string& DbPath,
        const std::u16string& StorePath)
      : Session(World, Files, DbPath), Stores(Session.Session), Manager(&Store, &Files, &Stores) {
    Store.SetName(u"Updates");
    Store.SetPath(StorePath);
    Session.Session.OnOpenLocalStore = [this](const std::u16string& Name,
                                              TZQBLockType Lock) -> TZQBLocalStoreManager* {
      if (Name != u"Updates") throw EZQBException(401, u"The store " + Name + u" does not exist");
      Manager.Open(Lock);
      return &Manager;
    };
    Db().Open(ltShared);
  }
  TZQBLocalDatabaseManager& Db() { return *Session.Manager; }
  TSessionDouble& Double() { return Session.Session; }

  TDatabaseSession Session;
  TStoreSession Stores;
  TZQBStore Store;
  TZQBLocalStoreManager Manager;
};

// Column names and values of a row, for inserts and updates.
using TColumnValues = std::vector<std::pair<std::u16string, std::u16string>>;

TZQBBaseTable* NewTable(TZQBLocalDatabaseManager& Db, const std::u16string& Name,
                        const std::vector<std::u16string>& Columns, int32_t LockSlot,
                        bool PrimaryKey = true) {
  TZQBSchema* schema = Db.Catalog()->DefaultSchema();
  auto* table = static_cast<TZQBBaseTable*>(
      schema->Tables()->GetNewObject(Db.SessionManager()->CurrentUser()));
  table->SetName(Name);
  table->SetInternalName(Name);
  table->CreateSystemColumns();
  schema->Tables()->Add(table);
  for (const std::u16string& column : Columns) {
    if (column == u"Name") {
      // Compared without case, so that a change of letter case alone is a
      // change the index does not see.
      TSchemaCatalog::AddColumn(table, column, ZQB_DT_CHAR, 20);
      table->Columns()->FindColumn(column, true)->SetIgnoreCase(true);
    } else {
      TSchemaCatalog::AddColumn(table, column, ZQB_DT_INTEGER);
    }
  }
  table->SetRowsetRowSize(table->Columns()->RowsetRowSize());
  if (PrimaryKey) {
    auto* key = static_cast<TZQBConstraint*>(table->Constraints()->GetNewObject());
    key->SetName(u"pk_" + Name);
    key->SetConstraintType(ZQBConstraintPrimaryKey);
    key->ConstraintColumns()->AddColumn(table->Columns()->FindColumn(u"ID", true));
    table->Constraints()->Add(key);
    zqbtabletest::TTableWorld::AddEnforcingIndex(table, key);
  }
  table->CheckForPrimaryKeyConstraint();
  table->SetLockSlot(LockSlot);
  table->GrantDefaultPrivileges();
  return table;
}

// "Child" (ID, ParentID, Qty) is made before "Parent" (ID, Name), so that
// the object-ID order puts the child first; its ParentID refers to Parent.
void BuildSchema(TZQBLocalDatabaseManager& Db) {
  Db.CatalogManager()->BeginUpdate();
  TZQBBaseTable* child = NewTable(Db, u"Child", {u"ID", u"ParentID", u"Qty"}, 1);
  TZQBBaseTable* parent = NewTable(Db, u"Parent", {u"ID", u"Name"}, 2);
  auto* key = static_cast<TZQBConstraint*>(child->Constraints()->GetNewObject());
  key->SetName(u"fk_parent");
  key->SetConstraintType(ZQBConstraintForeignKey);
  key->ConstraintColumns()->AddColumn(child->Columns()->FindColumn(u"ParentID", true));
  key->SetTargetTable(parent);
  key->TargetTableColumns()->AddColumn(parent->Columns()->FindColumn(u"ID", true));
  child->Constraints()->Add(key);
  TZQBConstraint* target = parent->GetConstraintForColumns(key->TargetTableColumns());
  key->SetTargetTableConstraint(target);
  target->SourceConstraints()->AddSourceConstraint(child, key);
  zqbtabletest::TTableWorld::AddEnforcingIndex(child, key);
  NewTable(Db, u"Plain", {u"ID"}, 3, false);
  Db.CatalogManager()->EndUpdate();
}

// ---- rows -------------------------------------------------------------------------------

struct TOpened {
  TOpened(TZQBLocalDatabaseManager& Db, const std::u16string& Name)
      : Manager(OpenTable(Db, Name)) {}
  ~TOpened() { Manager->Close(false, true, true); }
  TZQBTableManager* operator->() const { return Manager; }
  TZQBTableManager* Manager;
};

void SetValues(TZQBTableManager* Manager, TZQBRowsetRowValues& Values,
               const TColumnValues& Columns) {
  for (const auto& [name, value] : Columns) {
    TZQBColumn* column = Manager->Table()->Columns()->FindColumn(name, true);
    if (value == u"NULL")
      Values.Items(column->Position())->SetNull(true);
    else
      Values.Items(column->Position())->SetAsString(value);
  }
}

void Insert(TZQBLocalDatabaseManager& Db, const std::u16string& Table, const TColumnValues& Row) {
  TOpened m(Db, Table);
  std::unique_ptr<TZQBRowsetRow> row = m->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(m->GetRowsetManager(), true);
  values.SetRow(row.get());
  values.Clear();
  SetValues(m.Manager, values, Row);
  int32_t number = 0, version = 0, counter = 0;
  ASSERT_TRUE(m->Insert(&values, number, version, counter, false));
}

// Finds the live row whose ID is ID; changes it (Row given) or deletes it.
void Change(TZQBLocalDatabaseManager& Db, const std::u16string& Table, int32_t ID,
            const TColumnValues* Row) {
  TOpened m(Db, Table);
  std::unique_ptr<TZQBRowsetRow> row = m->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(m->GetRowsetManager(), true);
  const int32_t idPosition = m->Table()->Columns()->FindColumn(u"ID", true)->Position();
  for (int32_t n = 1; n <= m->GetRowsetManager()->LastNumber(); ++n) {
    ASSERT_TRUE(m->ReadRowByNumber(n, row.get()));
    if (row->Status() != 0) continue;
    values.SetRow(row.get());
    if (values.Items(idPosition)->AsInteger() != ID) continue;
    int32_t counter = row->UpdateCounter();
    if (Row != nullptr) {
      SetValues(m.Manager, values, *Row);
      m->Update(nullptr, &values, n, row->Version(), counter);
    } else {
      m->Delete(nullptr, &values, n, row->Version(), counter);
    }
    return;
  }
  FAIL() << "no row " << ID;
}

// Every live row as "v1|v2|..." (visible columns in order), sorted.
std::vector<std::string> Rows(TZQBLocalDatabaseManager& Db, const std::u16string& Table) {
  TOpened m(Db, Table);
  std::vector<std::string> rows;
  std::unique_ptr<TZQBRowsetRow> row = m->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(m->GetRowsetManager(), true);
  for (int32_t n = 1; n <= m->GetRowsetManager()->LastNumber(); ++n) {
    EXPECT_TRUE(m->ReadRowByNumber(n, row.get()));
    if (row->Status() != 0) continue;
    values.SetRow(row.get());
    std::string text;
    for (int32_t i = 1; i < values.Count(); ++i) {
      if (i > 1) text += "|";
      text += values.Items(i)->Null() ? "NULL" : zqblocktest::U8(values.Items(i)->AsString());
    }
    rows.push_back(text);
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The change records a table holds.
int32_t LoggedRecords(TZQBLocalDatabaseManager& Db, const std::u16string& Table) {
  TOpened m(Db, Table);
  TZQBMemoryStream stream(1);
  m->SaveUpdatesToStream(&stream, false);
  int32_t count = 0;
  stream.Position(0);
  while (stream.Available() >= 4) {
    const int32_t length = stream.ReadInteger();
    stream.Position(stream.Position() + length);
    ++count;
  }
  return count;
}

int64_t LoggedBytes(TZQBLocalDatabaseManager& Db, const std::u16string& Table) {
  TOpened m(Db, Table);
  return m->PublishedUpdatesSize();
}

std::u16string Text(int32_t Value) { return zqbpl::Utf8ToUtf16(std::to_string(Value)); }

std::string Message(const TRaised& R) { return std::to_string(R.Code) + " " + R.Message; }

// ---- fixture ------------------------------------------------------------------------------

class DatabaseUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    StorePath = World.Folder.Path() + u"store";
    APath = World.Folder.Path() + u"A";
    BPath = World.Folder.Path() + u"B";
    A = std::make_unique<TSite>(World, World.Files, APath, StorePath);
    B = std::make_unique<TSite>(World, World.Files, BPath, StorePath);
    BuildSchema(A->Db());
    BuildSchema(B->Db());
  }
  void TearDown() override {
    A.reset();
    B.reset();
  }
  std::string StoreFile(const std::string& Leaf) const { return Native(StorePath) + "/" + Leaf; }
  static void PublishAll(TSite& Site) { ASSERT_TRUE(Site.Db().Publish({u"Child", u"Parent"}, 1)); }
  static bool Save(TSite& Site, const std::u16string& File, bool Remove = true,
                   bool OnlyIfNotEmpty = false, int32_t Compression = 0) {
    return Site.Db().SaveUpdates(File, u"Updates", {u"Child", u"Parent"}, Remove, u"round",
                                 Compression, OnlyIfNotEmpty);
  }
  static bool Load(TSite& Site, const std::u16string& File, int32_t Options = 0) {
    return Site.Db().LoadUpdates(File, u"Updates", {u"Child", u"Parent"}, Options);
  }

  TDatabaseWorld World;
  std::u16string StorePath;
  std::u16string APath;
  std::u16string BPath;
  std::unique_ptr<TSite> A;
  std::unique_ptr<TSite> B;
};

// ---- publishing ------------------------------------------------------------------------

TEST_F(DatabaseUpdates, PublishingGivesANewPublishIDEachTimeAndUnpublishingKeepsTheLog) {
  TZQBBaseTable* parent = FindTable(A->Db(), u"Parent");
  ASSERT_TRUE(A->Db().Publish({u"Parent"}, 1));
  EXPECT_TRUE(parent->IsPublished());
  const std::u16string first = parent->PublishID();
  EXPECT_FALSE(first.empty());
  EXPECT_TRUE(std::filesystem::exists(Native(APath) + "/Parent.ZQBPbl"));
  // Already published: nothing changes.
  ASSERT_TRUE(A->Db().Publish({u"Parent"}, 1));
  EXPECT_EQ(parent->PublishID(), first);
  ASSERT_TRUE(A->Db().Unpublish({u"Parent"}));
  EXPECT_FALSE(parent->IsPublished());
  EXPECT_TRUE(std::filesystem::exists(Native(APath) + "/Parent.ZQBPbl.Old"));
  ASSERT_TRUE(A->Db().Publish({u"Parent"}, 0));
  EXPECT_NE(parent->PublishID(), first);
  EXPECT_EQ(parent->PublishType(), 0);
  // The catalogue file holds the state: a new manager reads it back.
  A->Session.Remake();
  A->Db().Open(ltShared);
  EXPECT_TRUE(FindTable(A->Db(), u"Parent")->IsPublished());
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"x"}});
  EXPECT_GT(LoggedBytes(A->Db(), u"Parent"), 0);
}

TEST_F(DatabaseUpdates, PublishRefusesATemporaryTableOrOneWithoutKeyBeforeAnyChange) {
  TZQBBaseTable* temporary = A->Db().BeginCreateTemporaryTable(u"Tmp", true);
  temporary->CreateSystemColumns();
  TSchemaCatalog::AddColumn(temporary, u"ID", ZQB_DT_INTEGER);
  temporary->CheckForPrimaryKeyConstraint();
  A->Db().EndCreateTemporaryTable(temporary);
  const TRaised tmp = Raised([&] { A->Db().Publish({u"Parent", u"Tmp"}, 1); });
  EXPECT_EQ(Message(tmp), "1302 Error publishing the database DB (Cannot publish the table Tmp)");
  EXPECT_FALSE(FindTable(A->Db(), u"Parent")->IsPublished());
  const TRaised unp = Raised([&] { A->Db().Unpublish({u"Tmp"}); });
  EXPECT_EQ(Message(unp), "1303 Error unpublishing the database DB (Cannot publish the table Tmp)");
  const TRaised plain = Raised([&] { A->Db().Publish({u"Parent", u"Plain"}, 1); });
  EXPECT_EQ(Message(plain),
            "1302 Error publishing the database DB (No primary key constraint present in the "
            "table Plain)");
  EXPECT_FALSE(FindTable(A->Db(), u"Parent")->IsPublished());
  EXPECT_FALSE(std::filesystem::exists(Native(APath) + "/Parent.ZQBPbl"));
  A->Double().DeniedPrivileges.insert(ZQBPrivilegeMaintain);
  EXPECT_EQ(Raised([&] { A->Db().Publish({u"Parent"}, 1); }).Code, 503);
}

// ---- one process ------------------------------------------------------------------------

TEST_F(DatabaseUpdates, InsertsUpdatesAndDeletesArriveOnceAndRemovedRecordsAreInTheFile) {
  PublishAll(*A);
  PublishAll(*B);
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  Insert(A->Db(), u"Parent", {{u"ID", u"2"}, {u"Name", u"two"}});
  Insert(A->Db(), u"Child", {{u"ID", u"10"}, {u"ParentID", u"1"}, {u"Qty", u"5"}});
  Insert(A->Db(), u"Child", {{u"ID", u"11"}, {u"ParentID", u"2"}, {u"Qty", u"6"}});
  const TColumnValues renamed{{u"Name", u"uno"}};
  Change(A->Db(), u"Parent", 1, &renamed);
  Change(A->Db(), u"Child", 11, nullptr);
  for (int32_t compression : {0, 6}) {
    SCOPED_TRACE(compression);
    // The same changes once more: the second round is compressed.
    ASSERT_TRUE(Save(*A, u"a2b", false, false, compression));
    ASSERT_TRUE(std::filesystem::exists(StoreFile("a2b.ZQBUpd")));
    EXPECT_FALSE(std::filesystem::exists(StoreFile("a2b.ZQBUpd.Tmp")));
    ASSERT_TRUE(Load(*B, u"a2b", 1 << loMergeDuplicateInserts));
    EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"1|uno", "2|two"}));
    EXPECT_EQ(Rows(B->Db(), u"Child"), (std::vector<std::string>{"10|1|5"}));
  }
  // B logged what it applied with the route: saving B and loading into A
  // changes nothing in A and logs nothing there (no ping-pong).
  EXPECT_GT(LoggedBytes(B->Db(), u"Parent"), 0);
  ASSERT_TRUE(Save(*B, u"b2a"));
  EXPECT_EQ(LoggedBytes(B->Db(), u"Parent"), 0);
  ASSERT_TRUE(Save(*A, u"a-done", true));
  EXPECT_EQ(LoggedBytes(A->Db(), u"Parent"), 0);
  ASSERT_TRUE(Load(*A, u"b2a"));
  EXPECT_EQ(LoggedBytes(A->Db(), u"Parent"), 0);
  EXPECT_EQ(LoggedBytes(A->Db(), u"Child"), 0);
  EXPECT_EQ(Rows(A->Db(), u"Parent"), (std::vector<std::string>{"1|uno", "2|two"}));
  // The loaded file's last time stamp raised the clock of B's session.
  EXPECT_GT(B->Double().TimeStamp, 0);
}

// Every change reaches the copy: a change of letter case alone in a column
// that compares without case, and the removal of every row by EMPTY TABLE.
TEST_F(DatabaseUpdates, CaseOnlyChangesAndEmptiedTablesReachTheCopy) {
  PublishAll(*A);
  PublishAll(*B);
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  Insert(A->Db(), u"Parent", {{u"ID", u"2"}, {u"Name", u"two"}});
  Insert(A->Db(), u"Child", {{u"ID", u"10"}, {u"ParentID", u"1"}, {u"Qty", u"5"}});
  ASSERT_TRUE(Save(*A, u"first"));
  ASSERT_TRUE(Load(*B, u"first"));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"1|one", "2|two"}));

  const TColumnValues upper{{u"Name", u"TWO"}};
  Change(A->Db(), u"Parent", 2, &upper);
  ASSERT_TRUE(Save(*A, u"case"));
  ASSERT_TRUE(Load(*B, u"case"));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"1|one", "2|TWO"}));

  // The change records not saved yet survive the emptying too.
  Insert(A->Db(), u"Parent", {{u"ID", u"3"}, {u"Name", u"three"}});
  A->Db().EmptyTable(u"Child", false);
  EXPECT_GT(LoggedBytes(A->Db(), u"Child"), 0);
  ASSERT_TRUE(Save(*A, u"emptied"));
  ASSERT_TRUE(Load(*B, u"emptied"));
  EXPECT_EQ(Rows(B->Db(), u"Child"), std::vector<std::string>{});
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"1|one", "2|TWO", "3|three"}));
  A->Db().EmptyTable(u"Parent", false);
  ASSERT_TRUE(Save(*A, u"all"));
  ASSERT_TRUE(Load(*B, u"all"));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), std::vector<std::string>{});
}

TEST_F(DatabaseUpdates, AnUpdateOfAMissingRowIs1305UnlessAMissingUpdateOptionIsSet) {
  PublishAll(*A);
  Insert(A->Db(), u"Parent", {{u"ID", u"5"}, {u"Name", u"five"}});
  ASSERT_TRUE(Save(*A, u"insert"));
  const TColumnValues renamed{{u"Name", u"FIVE"}};
  Change(A->Db(), u"Parent", 5, &renamed);
  ASSERT_TRUE(Save(*A, u"update"));
  Insert(B->Db(), u"Parent", {{u"ID", u"7"}, {u"Name", u"seven"}});
  const TRaised missing = Raised([&] { Load(*B, u"update"); });
  EXPECT_EQ(Message(missing),
            "1305 Error loading the updates for the database DB (No row found in the table "
            "Parent with the primary key values of 5)");
  // Rolled back: B as it was.
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"7|seven"}));
  ASSERT_TRUE(Load(*B, u"update", 1 << loInsertMissingUpdates));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"5|FIVE", "7|seven"}));
  // A duplicate insert without the merge option is dropped; with it, the
  // recorded values reach the stored row.
  ASSERT_TRUE(Load(*B, u"insert"));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"5|FIVE", "7|seven"}));
  ASSERT_TRUE(Load(*B, u"insert", 1 << loMergeDuplicateInserts));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"5|five", "7|seven"}));
}

TEST_F(DatabaseUpdates, AFailedInsertStopsTheLoadWithItsErrorAndRollsBack) {
  PublishAll(*A);
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  Insert(A->Db(), u"Child", {{u"ID", u"10"}, {u"ParentID", u"1"}, {u"Qty", u"5"}});
  ASSERT_TRUE(Save(*A, u"pc"));
  // Only the child's records: its parent is missing in B.
  ASSERT_TRUE(B->Db().LoadUpdates(u"pc", u"Updates", {u"Parent"}, 0));
  Change(B->Db(), u"Parent", 1, nullptr);
  const TRaised failed = Raised([&] { B->Db().LoadUpdates(u"pc", u"Updates", {u"Child"}, 0); });
  EXPECT_EQ(failed.Code, 1305);
  EXPECT_NE(failed.Message.find("Unknown error occurred with the table Child"), std::string::npos)
      << failed.Message;
  EXPECT_TRUE(Rows(B->Db(), u"Child").empty());
}

TEST_F(DatabaseUpdates, EqualTimeStampsApplyTheParentBeforeItsChild) {
  PublishAll(*A);
  // The child's record and the parent's carry the same time stamp.
  A->Double().TimeStamp = 1000;
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  A->Double().TimeStamp = 1000;
  Insert(A->Db(), u"Child", {{u"ID", u"10"}, {u"ParentID", u"1"}, {u"Qty", u"5"}});
  ASSERT_TRUE(Save(*A, u"same"));
  ASSERT_TRUE(Load(*B, u"same"));
  EXPECT_EQ(Rows(B->Db(), u"Child"), (std::vector<std::string>{"10|1|5"}));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"1|one"}));
}

TEST_F(DatabaseUpdates, OnlyIfNotEmptyWritesNoFileAndAStoppedLoadCommitsWhatItApplied) {
  PublishAll(*A);
  ASSERT_TRUE(Save(*A, u"empty", true, true));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("empty.ZQBUpd")));
  EXPECT_FALSE(std::filesystem::exists(StoreFile("empty.ZQBUpd.Tmp")));
  // Without the option the file lists the tables with size 0.
  ASSERT_TRUE(Save(*A, u"empty", true, false));
  ASSERT_TRUE(std::filesystem::exists(StoreFile("empty.ZQBUpd")));
  ASSERT_TRUE(Load(*B, u"empty"));
  for (int32_t id = 1; id <= 5; ++id)
    Insert(A->Db(), u"Parent", {{u"ID", Text(id)}, {u"Name", u"p"}});
  ASSERT_TRUE(Save(*A, u"five"));
  int32_t calls = 0;
  B->Double().OnProgress = [&](int32_t) { return ++calls < 2; };
  ASSERT_TRUE(Load(*B, u"five"));
  B->Double().OnProgress = nullptr;
  EXPECT_EQ(Rows(B->Db(), u"Parent").size(), 2u);
  // The rest arrives with the next load (the first two are duplicates).
  ASSERT_TRUE(Load(*B, u"five"));
  EXPECT_EQ(Rows(B->Db(), u"Parent").size(), 5u);
}

TEST_F(DatabaseUpdates, NoTriggersTurnsEveryTriggerOffDuringTheLoadAndRestoresEach) {
  PublishAll(*A);
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  ASSERT_TRUE(Save(*A, u"t"));
  auto addTrigger = [&](const std::u16string& Name, int32_t Time, int32_t Type) {
    TZQBBaseTable* table = nullptr;
    TZQBTrigger* trigger = B->Db().BeginCreateTrigger(u"Parent", table, Name);
    trigger->SetActionTime(Time);
    trigger->SetActionType(Type);
    trigger->Definition()->SetExpression(u"TRIGGER \"" + Name + u"\"\r\nBEGIN\r\nEND");
    B->Db().EndCreateTrigger(table, trigger);
  };
  addTrigger(u"bi", ZQBTriggerBefore, ZQBTriggerInsert);
  addTrigger(u"al", ZQBTriggerAfter, ZQBTriggerLoadUpdate);
  addTrigger(u"off", ZQBTriggerBefore, ZQBTriggerLoadUpdate);
  B->Db().DisableTrigger(u"Parent", u"off");
  TZQBBaseTable* parent = FindTable(B->Db(), u"Parent");
  std::vector<std::string> seen;
  TZQBTableManager* manager = OpenTable(B->Db(), u"Parent");
  manager->SetWriteStepHook([&](const std::u16string& Step) {
    if (Step != u"write") return;
    std::string states;
    for (int32_t i = 0; i < parent->Triggers()->Count(); ++i)
      states += parent->Triggers()->GetTrigger(i)->Enabled() ? "1" : "0";
    seen.push_back(states);
  });
  ASSERT_TRUE(Load(*B, u"t", 1 << loDisableTriggers));
  manager->SetWriteStepHook(nullptr);
  manager->Close(false, true, true);
  EXPECT_EQ(seen, (std::vector<std::string>{"000"}));
  EXPECT_TRUE(parent->Triggers()->FindTrigger(u"bi", true)->Enabled());
  EXPECT_TRUE(parent->Triggers()->FindTrigger(u"al", true)->Enabled());
  EXPECT_FALSE(parent->Triggers()->FindTrigger(u"off", true)->Enabled());
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"1|one"}));
}

// ---- damaged and foreign files ----------------------------------------------------------------

TEST_F(DatabaseUpdates, ATruncatedOrForeignUpdateFileIsRefusedBeforeAnyChange) {
  PublishAll(*A);
  for (int32_t id = 1; id <= 3; ++id)
    Insert(A->Db(), u"Parent", {{u"ID", Text(id)}, {u"Name", u"p"}});
  ASSERT_TRUE(Save(*A, u"whole", false));
  const std::vector<char> whole = FileBytes(StoreFile("whole.ZQBUpd"));
  auto write = [&](const std::string& Leaf, const std::vector<char>& Bytes) {
    std::ofstream out(StoreFile(Leaf), std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), std::streamsize(Bytes.size()));
  };
  std::vector<char> truncated(whole.begin(), whole.end() - 7);
  write("cut.ZQBUpd", truncated);
  std::vector<char> foreign = whole;
  foreign[5] = char(foreign[5] ^ 0x5A);
  write("foreign.ZQBUpd", foreign);
  std::vector<char> shortHeader(whole.begin(), whole.begin() + 10);
  write("short.ZQBUpd", shortHeader);
  Insert(B->Db(), u"Parent", {{u"ID", u"9"}, {u"Name", u"nine"}});
  const struct {
    const char16_t* File;
    const char* Text;
  } cases[] = {
      {u"cut", "1305 Error loading the updates for the database DB (Error reading the header from "
               "the update file)"},
      {u"foreign", "1305 Error loading the updates for the database DB (Invalid update file "
                   "header signature)"},
      {u"short", "1305 Error loading the updates for the database DB (Error reading the header "
                 "from the update file)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zqblocktest::U8(c.File));
    EXPECT_EQ(Message(Raised([&] { Load(*B, c.File); })), c.Text);
    EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"9|nine"}));
  }
  // A name that would leave the store is the store's error.
  EXPECT_EQ(Raised([&] { Load(*B, u"../whole"); }).Code, 1306);
  EXPECT_EQ(Raised([&] { Save(*A, u"a/b"); }).Code, 1306);
}

// A record whose route count is damaged (2^31 - 1 IDs in six bytes) is read
// at the pace of its bytes: the time stamp after the route comes out at
// once, not after two billion reads that no longer move.
TEST_F(DatabaseUpdates, ADamagedRouteCountIsReadInTheTimeOfTheRecordsBytes) {
  PublishAll(*A);
  TOpened m(A->Db(), u"Parent");
  TZQBMemoryStream file(1);
  file.WriteInteger(6);           // the record's length
  file.WriteInteger(0x7FFFFFFF);  // the count of PublishIDs
  file.WriteWord(0);              // and two bytes more
  file.Position(0);
  int64_t current = 0;
  EXPECT_EQ(m->LoadNextUpdate(&file, file.Size(), current, 0), 10);
  const auto start = std::chrono::steady_clock::now();
  m->GetNextUpdateTimestamp();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

// ---- listing an update file in a table ---------------------------------------------------------

// A table of the updates layout (as CREATE TABLE ... FROM UPDATES makes it).
TZQBBaseTable* NewListing(TZQBLocalDatabaseManager& Db, const std::u16string& Name) {
  TZQBBaseTable* table = Db.BeginCreateTable(Name);
  try {
    Db.Catalog()->BuildUpdatesTable(table);
    Db.EndCreateTable(table);
  } catch (...) {
    Db.CancelCreateTable(table);
    throw;
  }
  return FindTable(Db, Name);
}

// The listing's rows as "TableName|UpdateType|Manifest|KeyData|RowData" in
// row order; their time stamps into Stamps when given.
std::vector<std::string> Listed(TZQBLocalDatabaseManager& Db, const std::u16string& Table,
                                std::vector<int64_t>* Stamps = nullptr) {
  TOpened m(Db, Table);
  std::vector<std::string> rows;
  std::unique_ptr<TZQBRowsetRow> row = m->GetRowsetManager()->CreateNewRow();
  TZQBRowsetRowValues values(m->GetRowsetManager(), true);
  TZQBColumns* columns = m->Table()->Columns();
  auto text = [&](const char16_t* Name) {
    TZQBValue* value = values.Items(columns->FindColumn(Name, true)->Position());
    return value->Null() ? std::string("NULL") : zqblocktest::U8(value->AsString());
  };
  for (int32_t n = 1; n <= m->GetRowsetManager()->LastNumber(); ++n) {
    EXPECT_TRUE(m->ReadRowByNumber(n, row.get()));
    if (row->Status() != 0) continue;
    values.SetRow(row.get());
    if (Stamps != nullptr)
      Stamps->push_back(
          values.Items(columns->FindColumn(u"UpdateTimeStamp", true)->Position())->AsTimeStamp());
    rows.push_back(text(u"TableName") + "|" + text(u"UpdateType") + "|" + text(u"Manifest") + "|" +
                   text(u"KeyData") + "|" + text(u"RowData"));
  }
  return rows;
}

class DatabaseUpdatesIntoTable : public DatabaseUpdates {
 protected:
  void SetUp() override {
    DatabaseUpdates::SetUp();
    PublishAll(*A);
    Listing = NewListing(B->Db(), u"Listing");
  }
  void ListInto(const std::u16string& File, const TZQBStringsArray& Tables = {u"Parent"}) {
    B->Db().LoadUpdatesIntoTable(File, u"Updates", Tables, Listing);
  }
  // The PublishID of A's Parent, the route of its records.
  std::string Route() { return zqblocktest::U8(FindTable(A->Db(), u"Parent")->PublishID()); }

  TZQBBaseTable* Listing = nullptr;
};

TEST_F(DatabaseUpdatesIntoTable, EveryRecordBecomesOneRowInTimeStampOrderAndNoTableChanges) {
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  Insert(A->Db(), u"Parent", {{u"ID", u"2"}, {u"Name", u"two"}});
  Insert(A->Db(), u"Child", {{u"ID", u"10"}, {u"ParentID", u"1"}, {u"Qty", u"5"}});
  const TColumnValues renamed{{u"Name", u"uno"}};
  Change(A->Db(), u"Parent", 1, &renamed);
  Change(A->Db(), u"Parent", 2, nullptr);
  ASSERT_TRUE(Save(*A, u"a2b", false));
  ListInto(u"a2b", {u"Child", u"Parent"});
  const std::string id = Route();
  const std::string childId = zqblocktest::U8(FindTable(A->Db(), u"Child")->PublishID());
  // The key data holds the primary key's values, the row data every column.
  std::vector<int64_t> stamps;
  EXPECT_EQ(Listed(B->Db(), u"Listing", &stamps),
            (std::vector<std::string>{
                "Parent|Insert|" + id + "|NULL|ID: 1\r\nName: one\r\n",
                "Parent|Insert|" + id + "|NULL|ID: 2\r\nName: two\r\n",
                "Child|Insert|" + childId + "|NULL|ID: 10\r\nParentID: 1\r\nQty: 5\r\n",
                "Parent|Update|" + id + "|ID: 1\r\n|ID: 1\r\nName: uno\r\n",
                "Parent|Delete|" + id + "|ID: 2\r\n|NULL",
            }));
  EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
  EXPECT_GT(stamps.front(), 0);
  // Only listed: B's tables and change logs are untouched, and A's records
  // stay (SaveUpdates without RemoveUpdates).
  EXPECT_TRUE(Rows(B->Db(), u"Parent").empty());
  EXPECT_TRUE(Rows(B->Db(), u"Child").empty());
  EXPECT_EQ(LoggedRecords(A->Db(), u"Parent"), 4);
  // The named tables only.
  ListInto(u"a2b", {u"Child"});
  EXPECT_EQ(Listed(B->Db(), u"Listing").size(), 6u);
}

TEST_F(DatabaseUpdatesIntoTable, ListingNeedsTheRightToMaintainTheDatabase) {
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  ASSERT_TRUE(Save(*A, u"a2b"));
  B->Double().DeniedPrivileges.insert(ZQBPrivilegeMaintain);
  EXPECT_EQ(Message(Raised([&] { ListInto(u"a2b"); })),
            "503 Insufficient privileges (LOAD UPDATES FOR DATABASE DB)");
  EXPECT_TRUE(Listed(B->Db(), u"Listing").empty());
  B->Double().DeniedPrivileges.clear();
  ListInto(u"a2b");
  EXPECT_EQ(Listed(B->Db(), u"Listing").size(), 1u);
}

TEST_F(DatabaseUpdatesIntoTable, ADuplicateInsertIsListedAsRecordedWhateverLoadingItWouldDo) {
  Insert(A->Db(), u"Parent", {{u"ID", u"5"}, {u"Name", u"five"}});
  ASSERT_TRUE(Save(*A, u"insert"));
  Insert(B->Db(), u"Parent", {{u"ID", u"5"}, {u"Name", u"FIVE"}});
  const std::string listed = "Parent|Insert|" + Route() + "|NULL|ID: 5\r\nName: five\r\n";
  // Listing compares with no row: the duplicate is a row like any other,
  // once per listing, and B's row stays.
  ListInto(u"insert");
  ListInto(u"insert");
  EXPECT_EQ(Listed(B->Db(), u"Listing"), (std::vector<std::string>{listed, listed}));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"5|FIVE"}));
  // Loading the same file drops the duplicate without the merge option and
  // takes its values with it; the listing stays as it was.
  ASSERT_TRUE(Load(*B, u"insert"));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"5|FIVE"}));
  ASSERT_TRUE(Load(*B, u"insert", 1 << loMergeDuplicateInserts));
  EXPECT_EQ(Rows(B->Db(), u"Parent"), (std::vector<std::string>{"5|five"}));
  EXPECT_EQ(Listed(B->Db(), u"Listing"), (std::vector<std::string>{listed, listed}));
}

TEST_F(DatabaseUpdatesIntoTable, ADamagedFileFailsTheListingAndLeavesTheTableAsItWas) {
  for (int32_t id = 1; id <= 3; ++id)
    Insert(A->Db(), u"Parent", {{u"ID", Text(id)}, {u"Name", u"p"}});
  ASSERT_TRUE(Save(*A, u"whole", false));
  ListInto(u"whole");
  const std::vector<std::string> before = Listed(B->Db(), u"Listing");
  ASSERT_EQ(before.size(), 3u);
  const std::vector<char> whole = FileBytes(StoreFile("whole.ZQBUpd"));
  // The records of Parent from the header: each an Int32 length and the
  // record, whose first Int32 counts the PublishIDs of its route.
  TZQBMemoryStream bytes(1);
  bytes.Write(whole.data(), int32_t(whole.size()));
  TZQBUpdateFileHeader header;
  ASSERT_EQ(ReadUpdateFileHeader(bytes, 1, B->Double().Settings.SignatureDigest(), header),
            TZQBUpdateHeaderState::Valid);
  int64_t parentAt = -1;
  for (const TZQBUpdateFileTable& table : header.Tables)
    if (table.Name == u"Parent") parentAt = table.Offset;
  ASSERT_GT(parentAt, 0);
  auto int32At = [&](int64_t At) {
    uint32_t v = 0;
    for (int32_t i = 0; i < 4; ++i) v |= uint32_t(uint8_t(whole[size_t(At + i)])) << (8 * i);
    return int32_t(v);
  };
  int64_t third = parentAt;
  for (int32_t i = 0; i < 2; ++i) third += 4 + int32At(third);
  auto damaged = [&](int64_t At, int32_t Value) {
    std::vector<char> copy = whole;
    for (int32_t i = 0; i < 4; ++i) copy[size_t(At + i)] = char(uint32_t(Value) >> (8 * i));
    return copy;
  };
  const struct {
    const char* Name;
    std::vector<char> Bytes;
  } cases[] = {
      // The third record names no route; its length reaches past the file.
      {"route", damaged(third + 4, 0)},
      {"length", damaged(third, int32_t(whole.size()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    {
      std::ofstream out(StoreFile("damaged.ZQBUpd"), std::ios::binary | std::ios::trunc);
      out.write(c.Bytes.data(), std::streamsize(c.Bytes.size()));
    }
    const TRaised failed = Raised([&] { ListInto(u"damaged"); });
    EXPECT_EQ(failed.Code, 1305) << failed.Message;
    // The two rows listed before the damaged record are gone again.
    EXPECT_EQ(Listed(B->Db(), u"Listing"), before);
  }
}

// ---- the store's file list ---------------------------------------------------------------------

TEST_F(DatabaseUpdates, TheFileListShowsUpdateAndBackupDetailsAndOtherFilesWithTheirDates) {
  PublishAll(*A);
  Insert(A->Db(), u"Parent", {{u"ID", u"1"}, {u"Name", u"one"}});
  ASSERT_TRUE(Save(*A, u"listed"));
  TZQBEngineManagerSettings& settings = A->Double().Settings;
  // A backup header of this engine, one of another engine, one claiming
  // 5000 tables, and an update file claiming 5000 tables.
  auto backup = [&](const TZQBDigest& Digest, int32_t Tables) {
    TZQBBackupHeader header;
    header.Signature = Digest.AsBytes();
    header.Description = u"nightly";
    header.DatabaseName = u"DB";
    header.DatabasePath = u"/data/db";
    header.Created = 63776680200000;
    header.User = u"Admin";
    header.Compression = 6;
    header.IncludesCatalog = true;
    TZQBMemoryStream catalog(1);
    catalog.WriteCurrency(12345);
    catalog.WriteInteger(0);
    header.Catalog.assign(catalog.Memory(), catalog.Memory() + catalog.Size());
    for (int32_t i = 0; i < Tables; ++i)
      header.Tables.push_back({i == 0 ? u"T1" : u"T" + Text(i + 1), 77, 0, 4096 * (i + 1)});
    TZQBMemoryStream bytes(1);
    WriteBackupHeader(bytes, header);
    // The tables' data follows the header (zero bytes stand for it here).
    const int64_t dataStart = 4 + bytes.Size();
    for (TZQBBackupTableEntry& table : header.Tables) table.Offset = dataStart;
    WriteBackupHeader(bytes, header);
    TZQBMemoryStream file(1);
    file.WriteInteger(bytes.Size());
    file.Write(bytes.Memory(), bytes.Size());
    file.WriteLargeInt(0);
    file.WriteLargeInt(0);
    return std::vector<char>(reinterpret_cast<const char*>(file.Memory()),
                             reinterpret_cast<const char*>(file.Memory()) + file.Size());
  };
  TZQBDigest other;
  other.SetAsString(u"another engine");
  auto write = [&](const std::string& Leaf, const std::vector<char>& Bytes) {
    std::ofstream out(StoreFile(Leaf), std::ios::binary | std::ios::trunc);
    out.write(Bytes.data(), std::streamsize(Bytes.size()));
  };
  write("good.ZQBBkp", backup(settings.SignatureDigest(), 2));
  write("other.ZQBBkp", backup(other, 2));
  write("many.ZQBBkp", backup(settings.SignatureDigest(), 5000));
  {
    TZQBMemoryStream header(1);
    TZQBUpdateFileHeader many;
    many.DatabaseName = u"DB";
    WriteUpdateFileHeader(header, settings.SignatureDigest(), many);
    header.Position(header.Size() - 4);
    header.WriteInteger(5000);
    TZQBMemoryStream file(1);
    file.WriteInteger(header.Size());
    file.Write(header.Memory(), header.Size());
    write("many.ZQBUpd",
          std::vector<char>(reinterpret_cast<const char*>(file.Memory()),
                            reinterpret_cast<const char*>(file.Memory()) + file.Size()));
  }
  write("notes.txt", {'h', 'i'});
  A->Manager.Open(ltShared);
  A->Manager.RefreshFiles(u"*.*");
  std::map<std::string, const TZQBStoreFile*> byName;
  for (int32_t i = 0; i < A->Manager.FilesList().NumStoreFiles(); ++i)
    byName[zqblocktest::U8(A->Manager.FilesList().StoreFiles(i).Name())] =
        &A->Manager.FilesList().StoreFiles(i);
  ASSERT_EQ(byName.size(), 6u);
  const TZQBStoreFile& update = *byName["listed.ZQBUpd"];
  EXPECT_EQ(update.FileType(), ZQB_STORE_FILE_UPDATE);
  EXPECT_EQ(zqblocktest::U8(update.Description()), "round");
  EXPECT_EQ(zqblocktest::U8(update.DatabaseName()), "DB");
  EXPECT_EQ(zqblocktest::U8(update.CreatedBy()), "Session");
  ASSERT_EQ(update.NumTables(), 2);
  EXPECT_EQ(zqblocktest::U8(update.Tables(0)), "Child\t0");
  EXPECT_EQ(update.Tables(1).substr(0, 7), u"Parent\t");
  EXPECT_NE(update.Tables(1), u"Parent\t0");
  const TZQBStoreFile& good = *byName["good.ZQBBkp"];
  EXPECT_EQ(good.FileType(), ZQB_STORE_FILE_BACKUP);
  EXPECT_EQ(zqblocktest::U8(good.Description()), "nightly");
  EXPECT_EQ(zqblocktest::U8(good.DatabasePath()), "/data/db");
  EXPECT_EQ(good.CreatedOn(), 63776680200000);
  EXPECT_EQ(good.CompressionLevel(), 6);
  EXPECT_TRUE(good.IncludesCatalog());
  EXPECT_EQ(good.CatalogVersion(), 12345);
  ASSERT_EQ(good.NumTables(), 2);
  EXPECT_EQ(zqblocktest::U8(good.Tables(1)), "T2\t8192");
  for (const char* name : {"other.ZQBBkp", "many.ZQBBkp", "many.ZQBUpd", "notes.txt"}) {
    SCOPED_TRACE(name);
    const TZQBStoreFile& entry = *byName[name];
    EXPECT_EQ(entry.FileType(), ZQB_STORE_FILE_ORDINARY);
    EXPECT_TRUE(entry.Description().empty());
    EXPECT_EQ(entry.NumTables(), 0);
    EXPECT_EQ(entry.Size(), int64_t(std::filesystem::file_size(StoreFile(name))));
    EXPECT_NE(entry.ModifiedOn(), 0);
    EXPECT_NE(entry.CreatedOn(), 0);
  }
  A->Manager.Close(false);
}

// ---- two processes ---------------------------------------------------------------------------

TEST_F(DatabaseUpdates, TwoProcessesExchangeUpdateFilesBothWaysOverSeveralRounds) {
  PublishAll(*A);
  PublishAll(*B);
  const std::u16string bPath = BPath;
  B.reset();
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    TDatabaseWorld unused;
    zqblocktest::TSharedOSFileManager files;
    TSite b(unused, files, bPath, StorePath);
    for (int32_t round = 1; round <= 3; ++round) {
      if (child.Listen() != 'a') return 2;
      const std::u16string r = Text(round);
      if (!Load(b, u"a" + r)) return 3;
      // B's own changes of the round: a child of A's parent, an update of
      // A's row, and (round 3) a delete of a row A made.
      Insert(b.Db(), u"Child",
             {{u"ID", u"20" + r}, {u"ParentID", r}, {u"Qty", u"1"}});
      const TColumnValues renamed{{u"Name", u"b" + r}};
      Change(b.Db(), u"Parent", round, &renamed);
      if (round == 3) Change(b.Db(), u"Child", 101, nullptr);
      if (!Save(b, u"b" + r)) return 4;
      child.Report('b');
    }
    return 0;
  }));
  for (int32_t round = 1; round <= 3; ++round) {
    SCOPED_TRACE(round);
    const std::u16string r = Text(round);
    Insert(A->Db(), u"Parent", {{u"ID", r}, {u"Name", u"a" + r}});
    Insert(A->Db(), u"Child", {{u"ID", u"10" + r}, {u"ParentID", r}, {u"Qty", r}});
    if (round == 2) {
      const TColumnValues qty{{u"Qty", u"50"}};
      Change(A->Db(), u"Child", 101, &qty);
    }
    ASSERT_TRUE(Save(*A, u"a" + r));
    ASSERT_TRUE(child.Tell('a'));
    ASSERT_EQ(child.Answer(), 'b');
    ASSERT_TRUE(Load(*A, u"b" + r));
    // B's file also carries A's changes of the round as B applied them:
    // they stop here. A logs only B's own changes (for a database further
    // on), which B skips in turn next round.
    EXPECT_EQ(LoggedRecords(A->Db(), u"Parent"), 1);
    EXPECT_EQ(LoggedRecords(A->Db(), u"Child"), round == 3 ? 2 : 1);
  }
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Rows(A->Db(), u"Parent"), (std::vector<std::string>{"1|b1", "2|b2", "3|b3"}));
  EXPECT_EQ(Rows(A->Db(), u"Child"),
            (std::vector<std::string>{"102|2|2", "103|3|3", "201|1|1", "202|2|1", "203|3|1"}));
  // B holds the same rows.
  TSite b(World, World.Files, bPath, StorePath);
  EXPECT_EQ(Rows(b.Db(), u"Parent"), Rows(A->Db(), u"Parent"));
  EXPECT_EQ(Rows(b.Db(), u"Child"), Rows(A->Db(), u"Child"));
}

// ---- a process killed while saving ---------------------------------------------------------------

TEST_F(DatabaseUpdates, AProcessKilledWhileSavingWithRemoveUpdatesNeverLosesARecord) {
  PublishAll(*A);
  PublishAll(*B);
  constexpr int32_t kRows = 400;
  for (int32_t id = 1; id <= kRows; ++id)
    Insert(A->Db(), u"Parent", {{u"ID", Text(id)}, {u"Name", u"p"}});
  const std::u16string aPath = APath;
  A.reset();
  int outcomes[3] = {0, 0, 0};  // killed before the file, after it, finished
  // Kills spread over the save, from its start on; the last round lets the
  // save end by itself (however loaded the machine), so that one round
  // always sees it finished.
  constexpr int32_t kFinish = -1;
  for (int32_t delay : {0, 3000, 20000, 80000, 200000, 400000, 800000, 1600000, kFinish}) {
    SCOPED_TRACE(delay);
    zqbtest::TForkedChild child;
    ASSERT_TRUE(child.Start([&]() -> int {
      child.CloseInheritedFiles();
      TDatabaseWorld unused;
      zqblocktest::TSharedOSFileManager files;
      TSite a(unused, files, aPath, StorePath);
      child.Report('r');
      return Save(a, u"kill") ? 0 : 5;
    }));
    ASSERT_EQ(child.Answer(), 'r');
    if (delay == kFinish) {
      ASSERT_EQ(child.Wait(120000), 0);
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      child.Kill();
    }
    TSite a(World, World.Files, aPath, StorePath);
    const bool logged = LoggedBytes(a.Db(), u"Parent") > 0;
    const bool filed = std::filesystem::exists(StoreFile("kill.ZQBUpd"));
    // Either the table still holds its records, or the durable file does.
    ASSERT_TRUE(logged || filed);
    outcomes[!logged ? 2 : filed ? 1 : 0]++;
    if (!logged) {
      ASSERT_TRUE(Load(*B, u"kill"));
      EXPECT_EQ(Rows(B->Db(), u"Parent").size(), size_t(kRows));
      break;
    }
    std::filesystem::remove(StoreFile("kill.ZQBUpd"));
  }
  // The last kill comes after the save ended.
  EXPECT_EQ(outcomes[2], 1);
  RecordProperty("killed_before_file", outcomes[0]);
  RecordProperty("killed_after_file", outcomes[1]);
  RecordProperty("finished", outcomes[2]);
}

}  // namespace

}  // namespace zqbdbupdates_test
