// Database transactions: the tables named or all of them, locked in
// lock-slot order (the database object's lock when every table is covered),
// a refused lock releasing what was taken last first, commit with and
// without its locks kept, rollback leaving the files byte for byte, the
// guard texts and the log, and a second process meeting the transaction at
// the first common table. Real lock, catalogue and table files in a scratch
// folder; the lock hook records every request.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/engine/local/database/zqblocaldbtxworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqblocaldbtest;
using zqblocktest::U8;

// Starts, commits and rolls back transactions and checks which locks are asked for, in what order,
// and what reaches the table files. A recorded step such as "+A:T" is a request for A's
// transaction lock and "-A:T" its release; W marks the lock a commit takes while it writes, and DB
// stands for the database object. A refused request is recorded too, but has no release. Second
// sessions and a forked process compete for the same tables, and copies of the files taken
// beforehand show what a rollback left.
class DatabaseTransactions : public ::testing::Test {
 protected:
  TDatabaseWorld World;
  TDatabaseSession First{World};
  TLockRecorder Locks;

  TZQBLocalDatabaseManager& Db() { return *First.Manager; }
  void SetUp() override {
    Db().Open(ltShared);
    // Attached after the open, so the locks of the opening are not among the recorded steps.
    Locks.Attach(Db());
  }
  // Six tables whose lock slots are not in name order.
  void AddSixTables() {
    // The number is the lock slot, so the locking order is B, C, A, E, D, F.
    AddTables(Db(), {{u"A", 3}, {u"B", 1}, {u"C", 2}, {u"D", 5}, {u"E", 4}, {u"F", 6}});
  }
  // Reads the state kept by this session's own definition, so it says nothing of locks held by
  // other sessions.
  bool TransactionLocked(const std::u16string& Name) {
    return FindTable(Db(), Name)->LockState().Contains(lsTransactionLocked);
  }
  std::string TablePath(const std::string& File) {
    return Native(World.DatabasePath()) + "/" + File;
  }
};

TEST_F(DatabaseTransactions, AnEmptyDatabaseTakesTheDatabaseObjectsLock) {
  Db().StartTransaction({}, -1);
  EXPECT_TRUE(Db().InTransaction());
  EXPECT_TRUE(TransactionTableNames(Db()).empty());
  EXPECT_EQ(Db().Catalog()->DefaultSchema()->Tables()->Count(), 0);
  EXPECT_TRUE(First.Entry.LockState().Contains(lsTransactionLocked));
  Db().Commit(false, false);
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_FALSE(First.Entry.LockState().Contains(lsTransactionLocked));
  // The commit takes its W lock inside the transaction lock and releases the two in reverse order.
  EXPECT_EQ(Locks.Steps, (std::vector<std::string>{"+DB:T", "+DB:W", "-DB:W", "-DB:T"}));
}

TEST_F(DatabaseTransactions, TheTablesAndTheirLockOrder) {
  AddSixTables();
  struct TCase {
    const char* Name;
    TZQBStringsArray Names;
    // The expected tables in lock-slot order, whichever way the transaction was started.
    std::vector<std::string> List;
    std::vector<std::string> Steps;  // start, then rollback
  };
  // For D, A and b the slots are 5, 3 and 1, so the locks go B, A, D and come back D, A, B.
  // Sessions that all lock in slot order cannot each hold what the other waits for. Naming all six
  // tables replaces the single locks by the database object's.
  const TCase cases[] = {
      {"a subset in lock-slot order whatever the order of the names",
       {u"D", u"A", u"b"},
       {"B", "A", "D"},
       {"+B:T", "+A:T", "+D:T", "-D:T", "-A:T", "-B:T"}},
      {"a table named twice is listed once", {u"E", u"C", u"E"}, {"C", "E"},
       {"+C:T", "+E:T", "-E:T", "-C:T"}},
      {"no names: every table, through the database object",
       {},
       {"B", "C", "A", "E", "D", "F"},
       {"+DB:T", "-DB:T"}},
      {"every table named: the database object",
       {u"F", u"E", u"D", u"C", u"B", u"A"},
       {"B", "C", "A", "E", "D", "F"},
       {"+DB:T", "-DB:T"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The recorder keeps adding steps, so each case starts from an empty list.
    Locks.Steps.clear();
    Db().StartTransaction(c.Names, -1);
    EXPECT_EQ(TransactionTableNames(Db()), c.List);
    for (const std::string& name : c.List) {
      // Holds for the database object's lock too: every table is marked as locked although no step
      // names it.
      EXPECT_TRUE(TransactionLocked(zqbpl::Utf8ToUtf16(name))) << name;
      EXPECT_TRUE(FindTable(Db(), zqbpl::Utf8ToUtf16(name))->ObjectState().Contains(osInTransaction));
    }
    Db().Rollback();
    EXPECT_EQ(Locks.Steps, c.Steps);
    EXPECT_TRUE(TransactionTableNames(Db()).empty());
    EXPECT_FALSE(Db().InTransaction());
    for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E", u"F"}) {
      EXPECT_EQ(FindTable(Db(), name)->LockState(), TZQBLockStates()) << U8(name);
      EXPECT_FALSE(FindTable(Db(), name)->ObjectState().Contains(osInTransaction));
    }
    EXPECT_FALSE(First.Entry.LockState().Contains(lsTransactionLocked));
  }
  // None of the starts and rollbacks above has logged an error.
  EXPECT_TRUE(First.Session.LoggedExceptions.empty());
}

TEST_F(DatabaseTransactions, AnUnknownNameIs401AndLocksNothing) {
  AddSixTables();
  const TRaised raised = Raised([&] { Db().StartTransaction({u"A", u"Nowhere"}, -1); });
  EXPECT_EQ(raised.Code, 401);
  EXPECT_NE(raised.Message.find("Nowhere"), std::string::npos) << raised.Message;
  // A exists and comes first, yet no lock was requested: all names are looked up before the first
  // lock is taken.
  EXPECT_TRUE(Locks.Steps.empty());
  EXPECT_TRUE(TransactionTableNames(Db()).empty());
  EXPECT_FALSE(Db().InTransaction());
  // 40 is the code logged for a failed start; a commit logs 41 and a rollback 42.
  EXPECT_EQ(First.Session.LoggedExceptions, (std::vector<int32_t>{40}));
  // Temporary tables are not searched.
  TZQBBaseTable* temporary = Db().BeginCreateTemporaryTable(u"Scratch", true);
  Db().EndCreateTemporaryTable(temporary);
  EXPECT_EQ(Raised([&] { Db().StartTransaction({u"Scratch"}, -1); }).Code, 401);
  EXPECT_FALSE(Db().InTransaction());
}

TEST_F(DatabaseTransactions, ALockRefusedOnTheThirdOfFiveReleasesTheSecondThenTheFirst) {
  AddSixTables();
  // Another session holds the transaction lock of A, third by lock slot.
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  TZQBBaseTable* otherA = FindTable(*other.Manager, u"A");
  // Taken straight from the lock manager, without a transaction, so that exactly one table is
  // blocked.
  ASSERT_TRUE(other.Manager->LockManager()->LockObject(otherA, ltTransaction, 0));

  const auto start = std::chrono::steady_clock::now();
  // Five of the six tables, so they are locked one by one and not through the database object. The
  // order is B, C, A, E, D; A is refused, and E and D are never asked for.
  const TRaised raised = Raised([&] { Db().StartTransaction({u"A", u"B", u"C", u"D", u"E"}, 200); });
  EXPECT_EQ(raised.Code, 300) << raised.Message;
  // The whole time-out of 200 ms has to be spent waiting; the bound is 10 ms lower to allow for
  // timer rounding.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));
  EXPECT_EQ(Locks.Steps, (std::vector<std::string>{"+B:T", "+C:T", "+A:T", "-C:T", "-B:T"}));
  for (const char16_t* name : {u"A", u"B", u"C", u"D", u"E"})
    EXPECT_EQ(FindTable(Db(), name)->LockState(), TZQBLockStates()) << U8(name);
  EXPECT_TRUE(TransactionTableNames(Db()).empty());
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(First.Session.LoggedExceptions, (std::vector<int32_t>{40}));

  // The database object's lock covers A's byte: refused too.
  EXPECT_EQ(Raised([&] { Db().StartTransaction({}, 0); }).Code, 300);
  EXPECT_FALSE(First.Entry.LockState().Contains(lsTransactionLocked));

  // Free again, the same transaction starts; B and C were really released.
  other.Manager->LockManager()->UnlockObject(otherA, ltTransaction);
  // With a time-out of 0 there is no waiting, so each lock has to be free at once.
  Db().StartTransaction({u"A", u"B", u"C", u"D", u"E"}, 0);
  Db().Rollback();
  other.Manager->Close(false);
}

TEST_F(DatabaseTransactions, GuardTextsAndTheirLog) {
  AddTables(Db(), {{u"A", 1}});
  // FunctionCode is the code expected in the session's log; 0 means that the log is not checked.
  struct TCase {
    std::function<void()> Action;
    std::string Message;
    int32_t FunctionCode;
  };
  const TCase idle[] = {
      {[&] { Db().Commit(false, false); },
       "Transaction error: This operation cannot be performed without an active transaction on "
       "the database DB (COMMIT ON DB)",
       41},
      {[&] { Db().Rollback(); },
       "Transaction error: This operation cannot be performed without an active transaction on "
       "the database DB (ROLLBACK ON DB)",
       42},
  };
  for (const TCase& c : idle) {
    // Cleared for each case, as the comparison below is with the whole log.
    First.Session.LoggedExceptions.clear();
    const TRaised raised = Raised(c.Action);
    EXPECT_EQ(raised.Code, 404);
    EXPECT_EQ(raised.Message, c.Message);
    EXPECT_EQ(First.Session.LoggedExceptions, (std::vector<int32_t>{c.FunctionCode}));
  }
  Db().StartTransaction({u"A"}, -1);
  First.Session.LoggedExceptions.clear();
  const TCase active[] = {
      {[&] { Db().StartTransaction({u"A"}, -1); },
       "Transaction error: This operation cannot be performed while the database DB has an active "
       "transaction (START TRANSACTION ON DB)",
       40},
      {[&] { Db().RenameTable(u"A", u"B"); },
       "Transaction error: This operation cannot be performed while the database DB has an active "
       "transaction (RENAME TABLE A TO B)",
       0},
      {[&] { Db().DropTable(u"A"); },
       "Transaction error: This operation cannot be performed while the database DB has an active "
       "transaction (DROP TABLE A)",
       0},
      {[&] { Db().BeginCreateTable(u"N"); },
       "Transaction error: This operation cannot be performed while the database DB has an active "
       "transaction (CREATE TABLE N)",
       0},
  };
  for (const TCase& c : active) {
    First.Session.LoggedExceptions.clear();
    const TRaised raised = Raised(c.Action);
    EXPECT_EQ(raised.Code, 404);
    EXPECT_EQ(raised.Message, c.Message);
    if (c.FunctionCode != 0) {
      EXPECT_EQ(First.Session.LoggedExceptions, (std::vector<int32_t>{c.FunctionCode}));
    }
  }
  // Still the one transaction, and A is still A.
  EXPECT_TRUE(Db().InTransaction());
  EXPECT_EQ(TransactionTableNames(Db()), (std::vector<std::string>{"A"}));
  Db().Rollback();
  EXPECT_NE(FindTable(Db(), u"A"), nullptr);
}

TEST_F(DatabaseTransactions, RollbackLeavesTheFilesByteIdentical) {
  AddTables(Db(), {{u"A", 1}, {u"B", 2}});
  InsertRows(Db(), u"A", {1, 2});
  InsertRows(Db(), u"B", {1});
  const std::vector<char> rowsA = FileBytes(TablePath("A.ZQBTbl"));
  const std::vector<char> indexA = FileBytes(TablePath("A.ZQBIdx"));
  const std::vector<char> rowsB = FileBytes(TablePath("B.ZQBTbl"));
  // An empty file here would make the comparisons after the rollback meaningless.
  ASSERT_FALSE(rowsA.empty());

  TZQBTableManager* a = OpenTable(Db(), u"A");  // open before the start
  Db().StartTransaction({}, -1);
  // 100 rows, ids 10 to 109; with the two stored before, the open table counts 102 inside the
  // transaction.
  for (int32_t id = 10; id < 110; ++id) InsertRow(a, id);
  InsertRows(Db(), u"B", {5, 6});  // opened inside the transaction
  EXPECT_EQ(a->GetRowCount(), 102);
  Db().Rollback();
  EXPECT_EQ(FileBytes(TablePath("A.ZQBTbl")), rowsA);
  EXPECT_EQ(FileBytes(TablePath("A.ZQBIdx")), indexA);
  EXPECT_EQ(FileBytes(TablePath("B.ZQBTbl")), rowsB);
  // The table stayed open through the rollback and has to give up its buffered rows: 102 goes back
  // to 2.
  EXPECT_EQ(a->GetRowCount(), 2);
  EXPECT_EQ(RowCount(Db(), u"B"), 1);
  a->Close(false, true, true);
}

TEST_F(DatabaseTransactions, ACommitThatKeepsItsLocksStaysInTheTransaction) {
  AddTables(Db(), {{u"A", 1}, {u"B", 2}, {u"C", 3}});
  TZQBTableManager* a = OpenTable(Db(), u"A");
  // Two of the three tables, so each gets its own lock, A before B whatever the order given.
  Db().StartTransaction({u"B", u"A"}, -1);
  InsertRow(a, 1);
  // Leaves out the locks of the start, so only those of the commit are compared.
  Locks.Steps.clear();
  Db().Commit(false, true);
  // There is no "-A:T" or "-B:T": the transaction locks are kept. B gets its W lock too, although
  // only A has changed.
  EXPECT_EQ(Locks.Steps, (std::vector<std::string>{"+A:W", "+B:W", "-B:W", "-A:W"}));
  EXPECT_TRUE(Db().InTransaction());
  EXPECT_TRUE(TransactionLocked(u"A"));
  EXPECT_EQ(TransactionTableNames(Db()), (std::vector<std::string>{"A", "B"}));
  // Another session sees the committed row.
  TDatabaseSession other(World);
  other.Manager->Open(ltShared);
  EXPECT_EQ(RowCount(*other.Manager, u"A"), 1);

  // What changes now is deferred again: the rollback discards only that.
  const std::vector<char> rows = FileBytes(TablePath("A.ZQBTbl"));
  InsertRow(a, 2);
  InsertRow(a, 3);
  // Before the rollback, too, the file is as the commit left it, so the two new rows are held back
  // from it.
  EXPECT_EQ(FileBytes(TablePath("A.ZQBTbl")), rows);
  Db().Rollback();
  EXPECT_EQ(a->GetRowCount(), 1);
  EXPECT_EQ(FileBytes(TablePath("A.ZQBTbl")), rows);
  EXPECT_EQ(RowCount(*other.Manager, u"A"), 1);

  // A plain commit ends the transaction and releases everything.
  Db().StartTransaction({u"A"}, -1);
  InsertRow(a, 4);
  Db().Commit(true, false);
  EXPECT_FALSE(Db().InTransaction());
  EXPECT_EQ(FindTable(Db(), u"A")->LockState().Contains(lsTransactionLocked), false);
  EXPECT_TRUE(TransactionTableNames(Db()).empty());
  // Rows 1 and 4; rows 2 and 3 went with the rollback.
  EXPECT_EQ(RowCount(*other.Manager, u"A"), 2);
  a->Close(false, true, true);
  other.Manager->Close(false);
}

TEST_F(DatabaseTransactions, CloseInsideATransactionRollsBack) {
  AddTables(Db(), {{u"A", 1}});
  InsertRows(Db(), u"A", {1});
  const std::vector<char> rows = FileBytes(TablePath("A.ZQBTbl"));
  Db().StartTransaction({u"A"}, -1);
  InsertRows(Db(), u"A", {2, 3});
  Db().Close(false);
  EXPECT_FALSE(Db().Opened());
  EXPECT_FALSE(Db().InTransaction());
  // The rows written inside the transaction never reach the file, and the count after reopening is
  // still 1.
  EXPECT_EQ(FileBytes(TablePath("A.ZQBTbl")), rows);
  Db().Open(ltShared);
  EXPECT_EQ(RowCount(Db(), u"A"), 1);
}

TEST_F(DatabaseTransactions, AnotherProcessWaitsAtTheFirstCommonTable) {
  AddTables(Db(), {{u"A", 1}, {u"B", 2}, {u"C", 3}});
  const std::u16string folder = World.Folder.Path();
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    // The child gives up the files inherited through the fork and opens its own, so that it meets
    // the parent as a separate user of the locks.
    child.CloseInheritedFiles();
    // Only fills the constructor's first parameter; the path passed as the third leads to the
    // parent's database.
    zqblocaldbtest::TDatabaseWorld unused;
    zqblocktest::TSharedOSFileManager files;
    TDatabaseSession session(unused, files, folder + u"DB");
    TZQBLocalDatabaseManager& db = *session.Manager;
    db.Open(ltShared);
    db.StartTransaction({u"C", u"B"}, -1);
    InsertRows(db, u"C", {7});
    // Sent once both locks are held and the row is written, so the parent cannot ask too early.
    child.Report('s');
    // The transaction stays open until the parent has finished its first, refused attempt. Any
    // other message ends the child with 2, which the parent's last check would report.
    if (child.Listen() != 'c') return 2;
    // Holds the transaction a while longer, then commits its row.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    db.Commit(false, false);
    db.Close(false);
    return 0;
  }));
  ASSERT_EQ(child.Answer(), 's');
  // A is free, B is the first common table: refused there within the
  // time-out, with A given back.
  EXPECT_EQ(Raised([&] { Db().StartTransaction({u"A", u"B"}, 100); }).Code, 300);
  // Two of three tables, so they are locked singly: A is granted, B refused, and A released again.
  EXPECT_EQ(Locks.Steps, (std::vector<std::string>{"+A:T", "+B:T", "-A:T"}));
  EXPECT_FALSE(TransactionLocked(u"A"));
  // With a longer time-out it waits there until the other process commits.
  Locks.Steps.clear();
  ASSERT_TRUE(child.Tell('c'));
  const auto start = std::chrono::steady_clock::now();
  Db().StartTransaction({u"A", u"B", u"C"}, 20000);
  // The child sleeps for 300 ms after the message, and the clock starts just after it was sent; a
  // bound of 200 ms leaves room for that gap.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  // All three tables are named now, so the waiting is done in one request for the database
  // object's lock.
  EXPECT_EQ(Locks.Steps, (std::vector<std::string>{"+DB:T"}));
  // The child's row is visible as soon as the lock is granted, because its commit came before the
  // release.
  EXPECT_EQ(RowCount(Db(), u"C"), 1);
  Db().Rollback();
  // 0 shows that the child got through its commit and close.
  EXPECT_EQ(child.Wait(), 0);
}

}  // namespace
