// Table manager rows and row locks between two processes: a row the other
// process holds is refused with 1005 after RowLockRetries + 1 tries and one
// RowLockWait per failure (0 retries included), through LockRow, the
// pessimistic edit lock and the optimistic Update; a cached row the other
// process changed, deleted or replaced is 1008, 1007 or 1012; a row released
// inside a transaction stays locked against the other process until commit;
// the rows of a batch locked in runs are held from then until its end;
// the lock sets inside one session; the BLOB stream's compression and its
// read lock. The second process is forked and opens the database afresh
// (tests/support/zqbforkedchild.h: every wait is bounded).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <functional>
#include <string>

#include "engine/foundation/zqbbitmap.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbindexnav.h"
#include "engine/local/files/zqbrownav.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbtablemgrtest;
using zqbtest::TForkedChild;

// A lock owner (a cursor, as far as the table manager is concerned).
class TOwner : public TZQBBaseObject {};

// The code of the engine error Body raises (0: none), and its message.
int32_t CodeOf(const std::function<void()>& Body, std::u16string* Message = nullptr) {
  return zqbtabletest::ErrorCodeOf(Body, Message);
}

class TableManagerRows : public TTableManagerWorld {
 protected:
  // Runs Body as a second process with its own file manager and session of
  // the same database; Body's result is the child's exit code.
  void StartOther(TForkedChild& Child, std::function<int(TTestSession&)> Body) {
    const std::u16string folder = Folder.Path();
    ASSERT_TRUE(Child.Start([&Child, folder, Body] {
      Child.CloseInheritedFiles();
      zqblocktest::TSharedOSFileManager files;
      TTestSession session(files, folder);
      session.BuildTables();
      return Body(session);
    }));
  }

  // Inserts a row of Parent with ID and Name; Row keeps its number, version
  // and update counter.
  static void InsertParent(TZQBTableManager* Manager, TTestRow& Row, int32_t ID,
                           const std::u16string& Name) {
    Row[1]->SetAsInteger(ID);
    Row[2]->SetAsString(Name);
    ASSERT_TRUE(
        Manager->Insert(Row.Values.get(), Row.Number, Row.Version, Row.UpdateCounter, false));
  }

  // Row number RowNumber of Manager's table as a cached row.
  static void ReadRow(TZQBTableManager* Manager, int32_t RowNumber, TTestRow& Row) {
    ASSERT_TRUE(Manager->ReadRowByNumber(RowNumber, Row.Row.get()));
    Row.Values->SetRow(Row.Row.get());
    Row.Number = RowNumber;
    Row.Version = Row.Row->Version();
    Row.UpdateCounter = Row.Row->UpdateCounter();
  }

  static int32_t RowID(TTestRow& Row) { return Row[0]->GetInteger(); }

  // The other process as a probe of the row locks of Parent: '1'..'9' tries
  // that row and gives it back, 'a'..'i' takes it and keeps it; it answers
  // 'S' when it had the row, 'F' when it was refused (no retries).
  void StartRowProbe(TForkedChild& Child) {
    StartOther(Child, [&Child](TTestSession& Other) {
      Other.LockRetries = 0;
      Other.LockWait = 1;
      TZQBTableManager* theirs = Other.Open(u"Parent");
      TOwner owner;
      for (;;) {
        const char ask = Child.Listen();
        if (ask == 0) return 0;
        const bool keep = ask >= 'a';
        const int32_t number = keep ? ask - 'a' + 1 : ask - '0';
        const bool had = theirs->LockRow(&owner, number, false);
        if (had && !keep) theirs->UnlockRow(number);
        Child.Report(had ? 'S' : 'F');
      }
    });
  }
  static bool AskRowProbe(TForkedChild& Child, char Question) {
    EXPECT_TRUE(Child.Tell(Question));
    const char answer = Child.Answer();
    EXPECT_TRUE(answer == 'S' || answer == 'F') << int(answer);
    return answer == 'S';
  }
  // Rows 1 to 9 of Parent: exactly those in Expected are locked for the
  // probe.
  static void ExpectLockedForProbe(TForkedChild& Child, std::initializer_list<int32_t> Expected) {
    for (int32_t number = 1; number <= 9; ++number) {
      const bool expected = std::find(Expected.begin(), Expected.end(), number) != Expected.end();
      EXPECT_EQ(AskRowProbe(Child, char('0' + number)), !expected) << number;
    }
  }
};

TEST_F(TableManagerRows, ARowTheOtherProcessHoldsIsRefusedAfterTheRetriesAndWaits) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  InsertParent(m, row, 1, u"one");
  TForkedChild child;
  StartOther(child, [&child](TTestSession& Other) {
    TZQBTableManager* theirs = Other.Open(u"Parent");
    TOwner owner;
    if (!theirs->LockRow(&owner, 1, false)) return 1;
    child.Report('L');
    if (child.Listen() != 'U') return 2;
    if (!theirs->UnlockRow(1)) return 3;
    child.Report('u');
    child.Hold();
    return 0;
  });
  ASSERT_EQ(child.Answer(), 'L');

  TOwner cursor;
  s.LockWait = 20;
  for (const int32_t retries : {0, 3}) {
    SCOPED_TRACE(retries);
    s.LockRetries = retries;
    // LockRow: RowLockRetries + 1 tries, one wait after each failure.
    s.Sleeps = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(m->LockRow(&cursor, 1, false));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.Sleeps, retries + 1);
    EXPECT_GE(waited, std::chrono::milliseconds(20 * (retries + 1)));
    EXPECT_FALSE(m->IsRowLocked(1, true));
    // The pessimistic edit lock of a cursor.
    s.Protocol = rpPessimistic;
    s.Sleeps = 0;
    std::u16string message;
    EXPECT_EQ(CodeOf(
                  [&] {
                    m->LockAndRefresh(&cursor, row.Number, row.Version, row.UpdateCounter,
                                      RowID(row), false, false, false);
                  },
                  &message),
              1005);
    EXPECT_EQ(message, u"Cannot lock the row in the table Parent");
    EXPECT_EQ(s.Sleeps, retries + 1);
    // The optimistic update locks the row for the write only.
    s.Protocol = rpOptimistic;
    s.Sleeps = 0;
    row[2]->SetAsString(u"uno");
    EXPECT_EQ(CodeOf([&] {
                m->Update(&cursor, row.Values.get(), row.Number, row.Version, row.UpdateCounter);
              }),
              1005);
    EXPECT_EQ(s.Sleeps, retries + 1);
    EXPECT_EQ(m->RowLocks()->Count(), 0);
  }
  // Released by the other process: the lock is had at the first try.
  ASSERT_TRUE(child.Tell('U'));
  ASSERT_EQ(child.Answer(), 'u');
  s.Sleeps = 0;
  EXPECT_TRUE(m->LockRow(&cursor, 1, false));
  EXPECT_EQ(s.Sleeps, 0);
  EXPECT_TRUE(m->UnlockRow(1));
  s.Close(m);
}

TEST_F(TableManagerRows, ACachedRowTheOtherProcessChangedIsModifiedDeletedOrReplaced) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow first(m), second(m);
  InsertParent(m, first, 1, u"one");
  InsertParent(m, second, 2, u"two");
  TTestRow cached(m);
  ReadRow(m, first.Number, cached);

  // Each step of the other process waits for the parent's letter.
  TForkedChild child;
  StartOther(child, [&child](TTestSession& Other) {
    TZQBTableManager* theirs = Other.Open(u"Parent");
    TOwner owner;
    TTestRow row(theirs);
    ReadRow(theirs, 1, row);
    if (child.Listen() != 'M') return 1;
    row[2]->SetAsString(u"uno");
    if (!theirs->Update(&owner, row.Values.get(), row.Number, row.Version, row.UpdateCounter))
      return 2;
    child.Report('m');
    if (child.Listen() != 'D') return 3;
    if (!theirs->Delete(&owner, row.Values.get(), row.Number, row.Version, row.UpdateCounter))
      return 4;
    child.Report('d');
    if (child.Listen() != 'I') return 5;
    TTestRow fresh(theirs);
    fresh[1]->SetAsInteger(3);
    fresh[2]->SetAsString(u"three");
    if (!theirs->Insert(fresh.Values.get(), fresh.Number, fresh.Version, fresh.UpdateCounter,
                        false) ||
        fresh.Number != 1)
      return 6;
    child.Report('i');
    return 0;
  });

  auto refresh = [&](bool Skip, bool Force) {
    return CodeOf([&] {
      m->Refresh(cached.Number, cached.Version, cached.UpdateCounter, RowID(cached), Skip, Force);
    });
  };
  EXPECT_EQ(refresh(false, false), 0);
  ASSERT_TRUE(child.Tell('M'));
  ASSERT_EQ(child.Answer(), 'm');
  // Modified: seen when the session detects row changes or the check is forced.
  s.DetectChanges = false;
  EXPECT_EQ(refresh(false, false), 0);
  EXPECT_EQ(refresh(false, true), 1008);
  s.DetectChanges = true;
  EXPECT_EQ(refresh(false, false), 1008);
  EXPECT_EQ(refresh(true, true), 0);
  // A failed check of LockAndRefresh releases the lock it has just taken.
  TOwner cursor;
  std::u16string message;
  EXPECT_EQ(CodeOf(
                [&] {
                  m->LockAndRefresh(&cursor, cached.Number, cached.Version, cached.UpdateCounter,
                                    RowID(cached), false, false, false);
                },
                &message),
            1008);
  EXPECT_EQ(message, u"The row has been modified since last cached for the table Parent");
  EXPECT_FALSE(m->IsRowLocked(cached.Number, true));

  ASSERT_TRUE(child.Tell('D'));
  ASSERT_EQ(child.Answer(), 'd');
  EXPECT_EQ(refresh(false, false), 1007);
  EXPECT_EQ(refresh(true, false), 1007);
  EXPECT_EQ(CodeOf([&] {
              m->LockAndRefresh(&cursor, cached.Number, cached.Version, cached.UpdateCounter,
                                RowID(cached), true, false, false);
            }),
            1007);
  EXPECT_FALSE(m->IsRowLocked(cached.Number, true));

  ASSERT_TRUE(child.Tell('I'));
  ASSERT_EQ(child.Answer(), 'i');
  EXPECT_EQ(child.Wait(), 0);
  // The position now holds another row.
  EXPECT_EQ(refresh(true, false), 1012);
  EXPECT_EQ(CodeOf(
                [&] {
                  m->LockAndRefresh(&cursor, cached.Number, cached.Version, cached.UpdateCounter,
                                    RowID(cached), true, false, false);
                },
                &message),
            1012);
  EXPECT_EQ(message, u"The row has been corrupted since last cached for the table Parent");
  // The second row is untouched.
  EXPECT_EQ(CodeOf([&] {
              m->Refresh(second.Number, second.Version, second.UpdateCounter, RowID(second), false,
                         true);
            }),
            0);
  // The read lock of each check is released at its end.
  EXPECT_FALSE(m->Table()->LockState().Contains(lsReadLocked));
  s.Close(m);
}

TEST_F(TableManagerRows, ARowReleasedInsideATransactionStaysLockedUntilCommit) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  InsertParent(m, row, 1, u"one");
  InsertParent(m, row, 2, u"two");
  TForkedChild child;
  StartOther(child, [&child](TTestSession& Other) {
    Other.LockRetries = 0;
    Other.LockWait = 1;
    TZQBTableManager* theirs = Other.Open(u"Parent");
    TOwner owner;
    for (;;) {
      const char ask = child.Listen();
      if (ask == 0) return 0;
      // Try row 1 and answer whether the lock was had.
      const bool had = theirs->LockRow(&owner, 1, false);
      if (had) theirs->UnlockRow(1);
      child.Report(had ? 'S' : 'F');
    }
  });
  auto theyCanLock = [&] {
    EXPECT_TRUE(child.Tell('?'));
    const char answer = child.Answer();
    EXPECT_TRUE(answer == 'S' || answer == 'F') << int(answer);
    return answer == 'S';
  };
  EXPECT_TRUE(theyCanLock());

  // The database's transaction: the table carries osInTransaction and holds
  // its transaction lock.
  m->LockObject(ltTransaction);
  m->Table()->StartTransaction();
  m->StartTransaction(true);
  TOwner cursor, other;
  ASSERT_TRUE(m->LockRow(&cursor, 1, true));
  ASSERT_TRUE(m->LockRow(&other, 2, false));
  EXPECT_FALSE(theyCanLock());
  // Released by its owner: parked until the transaction ends.
  EXPECT_TRUE(m->UnlockRow(1));
  EXPECT_FALSE(m->RowLocks()->Find(1));
  EXPECT_TRUE(m->TransactionRowLocks()->Find(1));
  EXPECT_FALSE(m->IsRowLocked(1, false));
  EXPECT_TRUE(m->IsRowLocked(1, true));
  EXPECT_FALSE(theyCanLock());
  // The same session takes it again without waiting.
  s.Sleeps = 0;
  EXPECT_TRUE(m->LockRow(&other, 1, false));
  EXPECT_EQ(s.Sleeps, 0);
  TZQBRowLock* lock = nullptr;
  ASSERT_TRUE(m->RowLocks()->Find(1, lock));
  EXPECT_EQ(lock->Owner(), &other);
  EXPECT_TRUE(lock->KeepTransaction());  // a False KeepTrans leaves the flag
  EXPECT_FALSE(m->TransactionRowLocks()->Find(1));
  // UnlockAll of an owner leaves its locks in place inside a transaction.
  m->UnlockAll(&other);
  EXPECT_TRUE(m->RowLocks()->Find(1));
  EXPECT_TRUE(m->RowLocks()->Find(2));
  EXPECT_TRUE(m->UnlockRow(1));
  EXPECT_TRUE(m->UnlockRow(2));  // not kept: released at once
  EXPECT_FALSE(m->IsRowLocked(2, true));
  EXPECT_FALSE(theyCanLock());

  m->Commit(false);
  m->Table()->EndTransaction();
  m->UnlockObject(ltTransaction);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  EXPECT_TRUE(theyCanLock());
  s.Close(m);
}

// Rows locked one by one inside a transaction are released at its end in
// runs of consecutive rows: until then another process has none of them,
// afterwards every one.
TEST_F(TableManagerRows, RowsLockedOneByOneInATransactionAreReleasedTogetherAtCommit) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  for (int32_t i = 1; i <= 7; ++i) InsertParent(m, row, i, u"row");
  TForkedChild child;
  StartOther(child, [&child](TTestSession& Other) {
    Other.LockRetries = 0;
    Other.LockWait = 1;
    TZQBTableManager* theirs = Other.Open(u"Parent");
    TOwner owner;
    for (;;) {
      const char ask = child.Listen();
      if (ask == 0) return 0;
      // Try the row asked for and answer whether the lock was had.
      const int32_t number = ask - '0';
      const bool had = theirs->LockRow(&owner, number, false);
      if (had) theirs->UnlockRow(number);
      child.Report(had ? 'S' : 'F');
    }
  });
  auto theyCanLock = [&](int32_t Number) {
    EXPECT_TRUE(child.Tell(char('0' + Number)));
    const char answer = child.Answer();
    EXPECT_TRUE(answer == 'S' || answer == 'F') << int(answer);
    return answer == 'S';
  };
  m->LockObject(ltTransaction);
  m->Table()->StartTransaction();
  m->StartTransaction(true);
  TOwner cursor;
  // Two runs (1 to 4 and 6 to 7) and row 5 never taken.
  for (int32_t number : {3, 1, 2, 4, 7, 6}) {
    ASSERT_TRUE(m->LockRow(&cursor, number, true));
    ASSERT_TRUE(m->UnlockRow(number));
  }
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 6);
  for (int32_t number = 1; number <= 7; ++number)
    EXPECT_EQ(theyCanLock(number), number == 5) << number;
  m->Commit(false);
  m->Table()->EndTransaction();
  m->UnlockObject(ltTransaction);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  for (int32_t number = 1; number <= 7; ++number) EXPECT_TRUE(theyCanLock(number)) << number;
  // The session itself takes each again.
  for (int32_t number = 1; number <= 7; ++number) {
    EXPECT_TRUE(m->LockRow(&cursor, number, false)) << number;
    EXPECT_TRUE(m->UnlockRow(number));
  }
  s.Close(m);
}

// The rows a transaction locked one by one are released together at its end
// around every other lock on the row file: rows another session of this
// process holds between them (the same open file), a row another process
// holds between them, a row an owner took over from the transaction and one
// it locked of its own stay locked; every other row is free for the other
// process, and the other session and the owner release theirs later.
TEST_F(TableManagerRows, TheCommitsRowReleaseLeavesOtherHoldersRowsInsideItsSpanLocked) {
  TTestSession& s = Session();
  TTestSession& second = AddSession();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  for (int32_t i = 1; i <= 9; ++i) InsertParent(m, row, i, u"row");
  TZQBTableManager* theirs = second.Open(u"Parent");
  TForkedChild child;
  StartRowProbe(child);
  TOwner neighbour, cursor, holder;
  for (int32_t number : {2, 4}) ASSERT_TRUE(theirs->LockRow(&neighbour, number, false)) << number;
  EXPECT_TRUE(AskRowProbe(child, 'f'));  // the other process keeps row 6
  m->LockObject(ltTransaction);
  m->Table()->StartTransaction();
  m->StartTransaction(true);
  for (int32_t number : {9, 1, 5, 3, 7}) {
    ASSERT_TRUE(m->LockRow(&cursor, number, true)) << number;
    ASSERT_TRUE(m->UnlockRow(number)) << number;
  }
  ASSERT_TRUE(m->LockRow(&holder, 5, false));  // taken over from the transaction
  ASSERT_TRUE(m->LockRow(&holder, 8, false));
  s.LockRetries = 0;
  s.LockWait = 1;
  EXPECT_FALSE(m->LockRow(&cursor, 6, false));
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 4);
  m->Commit(false);
  m->Table()->EndTransaction();
  m->UnlockObject(ltTransaction);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  // Row 6 is the probe's own: its table refuses it too.
  ExpectLockedForProbe(child, {2, 4, 5, 6, 8});
  EXPECT_FALSE(m->LockRow(&cursor, 6, false));
  for (int32_t number : {2, 4}) EXPECT_TRUE(theirs->UnlockRow(number)) << number;
  ExpectLockedForProbe(child, {5, 6, 8});
  for (int32_t number : {5, 8}) EXPECT_TRUE(m->UnlockRow(number)) << number;
  ExpectLockedForProbe(child, {6});
  second.Close(theirs);
  s.Close(m);
}

TEST_F(TableManagerRows, RowsInsertedInATransactionAreLockedFromTheirWriteBackUntilCommit) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  InsertParent(m, row, 1, u"one");
  TForkedChild child;
  StartOther(child, [&child](TTestSession& Other) {
    Other.LockRetries = 0;
    Other.LockWait = 1;
    TZQBTableManager* theirs = Other.Open(u"Parent");
    TOwner owner;
    for (;;) {
      const char ask = child.Listen();
      if (ask == 0) return 0;
      // Try the row numbered by the question and answer whether it was had.
      const int32_t rowNumber = ask - '0';
      const bool had = theirs->LockRow(&owner, rowNumber, false);
      if (had) theirs->UnlockRow(rowNumber);
      child.Report(had ? 'S' : 'F');
    }
  });
  auto theyCanLock = [&](int32_t RowNumber) {
    EXPECT_TRUE(child.Tell(char('0' + RowNumber)));
    const char answer = child.Answer();
    EXPECT_TRUE(answer == 'S' || answer == 'F') << int(answer);
    return answer == 'S';
  };

  m->LockObject(ltTransaction);
  m->Table()->StartTransaction();
  m->StartTransaction(true);
  TTestRow inserted(m);
  InsertParent(m, inserted, 2, u"two");
  InsertParent(m, inserted, 3, u"three");
  InsertParent(m, inserted, 4, u"four");
  ASSERT_EQ(inserted.Number, 4);
  // Held by this session from the insert on.
  for (int32_t r = 2; r <= 4; ++r) {
    EXPECT_TRUE(m->IsRowLocked(r, true)) << r;
    EXPECT_TRUE(m->TransactionRowLocks()->Find(r)) << r;
  }
  // What a write-back inside the transaction takes first: then the other
  // process cannot lock any of them.
  m->LockPendingRows();
  for (int32_t r = 2; r <= 4; ++r) EXPECT_FALSE(theyCanLock(r)) << r;
  // A row of the range taken over and given back stays held, so do the others.
  TOwner cursor;
  s.Sleeps = 0;
  EXPECT_TRUE(m->LockRow(&cursor, 3, false));
  EXPECT_EQ(s.Sleeps, 0);
  EXPECT_TRUE(m->UnlockRow(3));
  EXPECT_TRUE(m->TransactionRowLocks()->Find(3));
  // A row inserted after the write-back is pending again; taken over, it
  // gets its own byte lock.
  InsertParent(m, inserted, 5, u"five");
  ASSERT_EQ(inserted.Number, 5);
  EXPECT_TRUE(m->LockRow(&cursor, 5, false));
  EXPECT_FALSE(theyCanLock(5));
  EXPECT_TRUE(m->UnlockRow(5));
  for (int32_t r = 2; r <= 5; ++r) EXPECT_FALSE(theyCanLock(r)) << r;

  m->Commit(false);
  m->Table()->EndTransaction();
  m->UnlockObject(ltTransaction);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  for (int32_t r = 2; r <= 5; ++r) EXPECT_TRUE(theyCanLock(r)) << r;
  s.Close(m);
}

// Rows a transaction inserts are held as one range, not a record each: the
// other process is refused every row inside it once it is written back, a row
// taken over and given back stays held with the rest, and a rollback gives
// the whole range back (the rows themselves are gone).
TEST_F(TableManagerRows, RowsInsertedInATransactionAreHeldAsOneRangeUntilRollback) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  InsertParent(m, row, 1, u"one");
  TForkedChild child;
  StartRowProbe(child);

  m->LockObject(ltTransaction);
  m->Table()->StartTransaction();
  m->StartTransaction(true);
  for (int32_t i = 2; i <= 9; ++i) InsertParent(m, row, i, u"row");
  ASSERT_EQ(row.Number, 9);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 8);
  for (int32_t r = 2; r <= 9; ++r) EXPECT_TRUE(m->IsRowLocked(r, true)) << r;
  m->LockPendingRows();
  ExpectLockedForProbe(child, {2, 3, 4, 5, 6, 7, 8, 9});
  TOwner cursor;
  s.Sleeps = 0;
  EXPECT_TRUE(m->LockRow(&cursor, 5, false));
  EXPECT_EQ(s.Sleeps, 0);
  EXPECT_TRUE(m->UnlockRow(5));
  EXPECT_TRUE(m->TransactionRowLocks()->Find(5));
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 8);
  ExpectLockedForProbe(child, {2, 3, 4, 5, 6, 7, 8, 9});

  m->Rollback();
  m->Table()->EndTransaction();
  m->UnlockObject(ltTransaction);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  EXPECT_EQ(m->RowCount(), 1);
  ExpectLockedForProbe(child, {});
  s.Close(m);
}

// The rows a batch's statement will change, locked in runs before it walks
// them: the other process has none of them from then on (a row it holds is
// left out and refused later as before), the walk takes each over without
// a wait, and the batch's end gives every one back, except a row a cursor
// still holds, which stays locked until the cursor lets it go.
TEST_F(TableManagerRows, RowsOfABatchLockedInRunsAreHeldUntilItsEnd) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  for (int32_t i = 1; i <= 9; ++i) InsertParent(m, row, i, u"row");
  TForkedChild child;
  StartRowProbe(child);
  auto lockedForThem = [&](std::initializer_list<int32_t> Expected) {
    ExpectLockedForProbe(child, Expected);
  };
  ASSERT_TRUE(AskRowProbe(child, 'h'));  // they hold row 8
  TZQBSparseBitmap rows(true, true, 0);
  rows.SetBitCount(10);
  for (int32_t number : {1, 2, 3, 5, 6, 8}) rows.SetBit(number);

  m->BeginBatchUpdate();
  m->LockRowRuns(rows);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 5);
  lockedForThem({1, 2, 3, 5, 6, 8});
  // The walk: each row taken over and given back at once; the row they hold
  // is refused after the retries.
  TOwner cursor;
  s.LockRetries = 0;
  s.Sleeps = 0;
  for (int32_t number : {1, 2, 3, 5, 6}) {
    EXPECT_TRUE(m->LockRow(&cursor, number, true)) << number;
    EXPECT_TRUE(m->UnlockRow(number)) << number;
  }
  EXPECT_EQ(s.Sleeps, 0);
  EXPECT_FALSE(m->LockRow(&cursor, 8, true));
  // A cursor keeps row 2 past the end of the batch.
  TOwner holder;
  ASSERT_TRUE(m->LockRow(&holder, 2, true));
  lockedForThem({1, 2, 3, 5, 6, 8});
  m->EndBatchUpdate();
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  lockedForThem({2, 8});
  EXPECT_TRUE(m->UnlockRow(2));
  lockedForThem({8});

  // A batch undone gives its runs back too; nothing outside a batch.
  m->BeginBatchUpdate();
  m->LockRowRuns(rows);
  lockedForThem({1, 2, 3, 5, 6, 8});
  m->AbortBatchUpdate();
  lockedForThem({8});
  m->LockRowRuns(rows);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  lockedForThem({8});
  s.Close(m);
}

// Rows of a run that owners hold past the batch's end never stop being
// locked: the walk's owner that does not keep its rows takes them over and
// gives them back without any call (the batch keeps them), and at the end the
// parts of the run between the held rows are released in place, so the held
// rows stay locked for the other process throughout and each is then a lock
// of its own, released by its owner alone.
TEST_F(TableManagerRows, RowsOfARunHeldPastTheBatchNeverStopBeingLocked) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  for (int32_t i = 1; i <= 9; ++i) InsertParent(m, row, i, u"row");
  TForkedChild child;
  StartRowProbe(child);
  TZQBSparseBitmap rows(true, true, 0);
  rows.SetBitCount(10);
  for (int32_t number = 1; number <= 9; ++number) rows.SetBit(number);

  m->BeginBatchUpdate();
  m->LockRowRuns(rows);
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 9);
  ExpectLockedForProbe(child, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  TOwner walk;
  s.LockRetries = 0;
  s.Sleeps = 0;
  for (int32_t number : {2, 4, 6}) {
    EXPECT_TRUE(m->LockRow(&walk, number, false)) << number;
    EXPECT_TRUE(m->UnlockRow(number)) << number;
    EXPECT_TRUE(m->TransactionRowLocks()->Find(number)) << number;
  }
  EXPECT_EQ(s.Sleeps, 0);
  ExpectLockedForProbe(child, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // Rows at both ends and inside the run held past the end.
  TOwner holder;
  for (int32_t number : {1, 5, 6, 9}) ASSERT_TRUE(m->LockRow(&holder, number, false)) << number;
  m->EndBatchUpdate();
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  ExpectLockedForProbe(child, {1, 5, 6, 9});
  EXPECT_TRUE(m->UnlockRow(6));
  ExpectLockedForProbe(child, {1, 5, 9});
  for (int32_t number : {1, 5, 9}) EXPECT_TRUE(m->UnlockRow(number)) << number;
  EXPECT_FALSE(m->UnlockRow(5));
  ExpectLockedForProbe(child, {});
  s.Close(m);
}

// The owner the runs were taken for changes their rows under the runs' locks:
// its LockAndRefresh checks the row but takes no lock of its own (False:
// nothing to give back), its Unlock of such a row succeeds with the row still
// locked for the other process, and a stale row still gives its error.
// Another owner takes a row of the runs over as before; after the batch the
// owner locks rows of its own again.
TEST_F(TableManagerRows, TheRunsOwnerChangesTheirRowsUnderTheRunLocks) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  for (int32_t i = 1; i <= 6; ++i) InsertParent(m, row, i, u"row");
  TForkedChild child;
  StartRowProbe(child);
  TZQBSparseBitmap rows(true, true, 0);
  rows.SetBitCount(7);
  for (int32_t number = 1; number <= 6; ++number) rows.SetBit(number);
  TTestRow cached(m);
  auto lockAndRefresh = [&](TOwner& Owner, int32_t Number, int32_t VersionOffset) {
    ReadRow(m, Number, cached);
    return m->LockAndRefresh(&Owner, Number, cached.Version + VersionOffset,
                             cached.UpdateCounter, RowID(cached), false, true, true);
  };

  TOwner walk, other;
  m->BeginBatchUpdate();
  m->LockRowRuns(rows, &walk);
  for (int32_t number = 1; number <= 4; ++number) {
    EXPECT_FALSE(lockAndRefresh(walk, number, 0)) << number;
    EXPECT_EQ(m->RowLocks()->Count(), 0) << number;
    EXPECT_TRUE(m->UnlockRow(number)) << number;
    EXPECT_TRUE(m->TransactionRowLocks()->Find(number)) << number;
  }
  ExpectLockedForProbe(child, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(CodeOf([&] { lockAndRefresh(walk, 5, 7); }), 1007);
  EXPECT_TRUE(m->TransactionRowLocks()->Find(5));
  // Another owner: the row is taken over and given back to the run.
  EXPECT_TRUE(lockAndRefresh(other, 6, 0));
  EXPECT_TRUE(m->RowLocks()->Find(6));
  EXPECT_EQ(CodeOf([&] { lockAndRefresh(walk, 6, 0); }), 1005);
  EXPECT_TRUE(m->UnlockRow(6));
  EXPECT_TRUE(m->TransactionRowLocks()->Find(6));
  ExpectLockedForProbe(child, {1, 2, 3, 4, 5, 6});
  m->EndBatchUpdate();
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  ExpectLockedForProbe(child, {});
  // Outside the batch the owner's row is a lock of its own.
  EXPECT_TRUE(lockAndRefresh(walk, 2, 0));
  EXPECT_TRUE(m->RowLocks()->Find(2));
  ExpectLockedForProbe(child, {2});
  EXPECT_TRUE(m->UnlockRow(2));
  EXPECT_FALSE(m->UnlockRow(2));
  ExpectLockedForProbe(child, {});
  s.Close(m);
}

// The walk of the runs' owner offers the row image it has just read: its
// next change of that row under the runs' locks is checked against the image
// and made from it. An image offered before anything else was written to the
// table no longer stands for the row: the change then takes the full check,
// which finds the row changed by the write in between.
TEST_F(TableManagerRows, AnOfferedRowImageServesUntilTheTableIsWritten) {
  TTestSession& s = Session();
  s.Protocol = rpOptimistic;
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  for (int32_t i = 1; i <= 3; ++i) InsertParent(m, row, i, u"row");
  TZQBSparseBitmap rows(true, true, 0);
  rows.SetBitCount(4);
  for (int32_t number = 1; number <= 3; ++number) rows.SetBit(number);
  TOwner walk, other;
  m->BeginBatchUpdate();
  m->LockRowRuns(rows, &walk);

  // Served: the change goes through, from the image.
  TTestRow image(m);
  ReadRow(m, 1, image);
  m->OfferRowImage(&walk, image.Row.get());
  TTestRow change(m);
  ReadRow(m, 1, change);
  change[2]->SetAsString(u"first");
  int32_t counter = change.UpdateCounter;
  EXPECT_TRUE(m->Update(&walk, change.Values.get(), 1, change.Version, counter));

  // Another owner changes row 2 after the walk offered its image: the walk's
  // change of the row, with what it had read, is refused as modified.
  ReadRow(m, 2, image);
  m->OfferRowImage(&walk, image.Row.get());
  TTestRow elsewhere(m);
  ReadRow(m, 2, elsewhere);
  elsewhere[2]->SetAsString(u"other");
  counter = elsewhere.UpdateCounter;
  EXPECT_TRUE(m->Update(&other, elsewhere.Values.get(), 2, elsewhere.Version, counter));
  ReadRow(m, 2, change);
  change[2]->SetAsString(u"second");
  EXPECT_EQ(CodeOf([&] {
              m->LockAndRefresh(&walk, 2, image.Version, image.UpdateCounter, RowID(image),
                                false, true, true);
            }),
            1008);
  // Without an image the full check decides, as before.
  counter = change.UpdateCounter;
  EXPECT_TRUE(m->Update(&walk, change.Values.get(), 2, change.Version, counter));
  m->EndBatchUpdate();

  TTestRow stored(m);
  ReadRow(m, 1, stored);
  EXPECT_EQ(stored[2]->AsString(), u"first");
  ReadRow(m, 2, stored);
  EXPECT_EQ(stored[2]->AsString(), u"second");
  ReadRow(m, 3, stored);
  EXPECT_EQ(stored[2]->AsString(), u"row");
  s.Close(m);
}

TEST_F(TableManagerRows, RowsInsertedInABatchAreReleasedByItsFlushAndItsEnd) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  m->BeginBatchUpdate();
  TTestRow row(m);
  InsertParent(m, row, 1, u"one");
  InsertParent(m, row, 2, u"two");
  EXPECT_TRUE(m->IsRowLocked(2, true));
  m->FlushBatchUpdate();
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  InsertParent(m, row, 3, u"three");
  EXPECT_TRUE(m->IsRowLocked(3, true));
  m->EndBatchUpdate();
  EXPECT_EQ(m->TransactionRowLocks()->Count(), 0);
  EXPECT_EQ(m->RowCount(), 3);
  s.Close(m);
}

TEST_F(TableManagerRows, LockSetsOfOneSession) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  InsertParent(m, row, 1, u"one");
  TOwner cursor, other;
  // The same owner: False, and no check (the version given is wrong).
  EXPECT_TRUE(m->LockAndRefresh(&cursor, row.Number, row.Version, row.UpdateCounter, RowID(row),
                                false, false, false));
  EXPECT_FALSE(m->LockAndRefresh(&cursor, row.Number, row.Version + 7, 0, 99, false, true, false));
  // Another owner of the same session: 1005 without waiting.
  s.Sleeps = 0;
  EXPECT_EQ(CodeOf([&] {
              m->LockAndRefresh(&other, row.Number, row.Version, row.UpdateCounter, RowID(row),
                                false, false, false);
            }),
            1005);
  EXPECT_EQ(s.Sleeps, 0);
  // The cursor moved away from its locked row: 1010, and the lock goes.
  std::u16string message;
  EXPECT_EQ(CodeOf([&] { m->CheckLockVisibility(row.Number, row.Number + 1); }, &message), 1010);
  EXPECT_EQ(message, u"The row is no longer visible in the table Parent");
  EXPECT_FALSE(m->IsRowLocked(row.Number, true));
  m->CheckLockVisibility(row.Number, row.Number);
  // Unlock of a row not held: 1006.
  EXPECT_EQ(CodeOf([&] { m->Unlock(row.Number); }, &message), 1006);
  EXPECT_EQ(message, u"Cannot unlock the row in the table Parent");
  // Outside a transaction UnlockAll of an owner releases only its rows.
  InsertParent(m, row, 2, u"two");
  ASSERT_TRUE(m->LockRow(&cursor, 1, true));
  ASSERT_TRUE(m->LockRow(&other, 2, true));
  m->UnlockAll(&cursor);
  EXPECT_FALSE(m->IsRowLocked(1, true));
  EXPECT_TRUE(m->IsRowLocked(2, true));
  m->UnlockAll(nullptr);
  EXPECT_EQ(m->RowLocks()->Count(), 0);
  s.Close(m);
}

TEST_F(TableManagerRows, AnExclusiveTableTakesNoRowLocks) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent", ltExclusive);
  TOwner cursor;
  EXPECT_TRUE(m->LockRow(&cursor, 1, false));
  EXPECT_EQ(m->RowLocks()->Count(), 0);
  EXPECT_TRUE(m->UnlockRow(1));
  EXPECT_TRUE(m->UnlockOwnerRows(nullptr));
  EXPECT_TRUE(m->ReleaseConstraintRowLocks());
  s.Close(m);
}

TEST_F(TableManagerRows, ReadRowByNumberCopiesAStoredRow) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  InsertParent(m, row, 42, u"answer");
  TTestRow copy(m);
  EXPECT_TRUE(m->ReadRowByNumber(row.Number, copy.Row.get()));
  copy.Values->SetRow(copy.Row.get());
  EXPECT_EQ(copy[1]->GetInteger(), 42);
  EXPECT_EQ(copy[2]->AsString(), u"answer");
  EXPECT_FALSE(m->ReadRowByNumber(row.Number + 1, copy.Row.get()));
  EXPECT_FALSE(m->ReadRowByNumber(0, copy.Row.get()));
  EXPECT_TRUE(m->GotoRowNumber(row.Number));
  EXPECT_EQ(m->RowsetNavigator()->Row()->RowID(), RowID(row));
  s.Close(m);
}

TEST_F(TableManagerRows, AConstraintRowLockIsHeldUntilReleasedOrTheTransactionEnds) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  TTestRow row(m);
  InsertParent(m, row, 7, u"seven");
  InsertParent(m, row, 8, u"eight");
  bool changes = false;
  ASSERT_TRUE(m->IndexNavigator(0)->First(changes));
  const int32_t held = m->IndexNavigator(0)->GetRowNumber();
  ASSERT_GT(held, 0);
  // Held by the table manager itself for a foreign-key check.
  EXPECT_TRUE(m->LockConstraintRow(0));
  TZQBRowLock* lock = nullptr;
  ASSERT_TRUE(m->RowLocks()->Find(held, lock));
  EXPECT_EQ(lock->Owner(), static_cast<TZQBBaseObject*>(m));
  EXPECT_TRUE(m->ConstraintRowLocks()->Find(held));
  int32_t first = -1;
  EXPECT_TRUE(m->ReleaseConstraintRowLocks(first));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(m->ConstraintRowLocks()->Count(), 0);
  EXPECT_FALSE(m->IsRowLocked(held, true));
  // A row a cursor holds already is not locked again.
  TOwner cursor;
  ASSERT_TRUE(m->LockRow(&cursor, held, false));
  EXPECT_TRUE(m->LockConstraintRow(0));
  EXPECT_EQ(m->ConstraintRowLocks()->Count(), 0);
  m->UnlockAll(&cursor);
  // Inside a transaction a released constraint lock is kept until the
  // transaction ends; while the table holds its transaction lock no row
  // lock is needed at all.
  m->Table()->StartTransaction();
  m->StartTransaction(true);
  EXPECT_TRUE(m->LockConstraintRow(0));
  EXPECT_TRUE(m->ReleaseConstraintRowLocks());
  EXPECT_TRUE(m->IsRowLocked(held, true));
  EXPECT_TRUE(m->TransactionRowLocks()->Find(held));
  m->Commit(false);
  m->Table()->EndTransaction();
  EXPECT_FALSE(m->IsRowLocked(held, true));
  m->LockObject(ltTransaction);
  EXPECT_TRUE(m->LockConstraintRow(0));
  EXPECT_EQ(m->RowLocks()->Count(), 0);
  m->UnlockObject(ltTransaction);
  s.Close(m);
}

TEST_F(TableManagerRows, BlobStreamsCompressAndReleaseTheReadLock) {
  TTestSession& s = Session();
  TZQBBaseTable* table = s.World.CreateTable(
      "CREATE TABLE \"Docs\" (ID INTEGER, Body BLOB, CONSTRAINT pk_docs "
      "PRIMARY KEY (ID))");
  table->SetLockSlot(3);
  TZQBTableManager* m = s.Open(table);
  TZQBMemoryStream value(1);
  std::string text;
  for (int i = 0; i < 200; ++i) text += "compressible text ";
  value.Write(text.data(), int32_t(text.size()));

  // An empty value of a row that never had blocks writes nothing.
  TZQBMemoryStream empty(1);
  int32_t block = 0;
  int32_t size = -1;
  m->WriteBlobStream(5, block, &empty, 6, size);
  EXPECT_EQ(block, 0);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(m->GetBlobManager()->LastNumber(), 0);

  for (const int32_t level : {0, 6}) {
    SCOPED_TRACE(level);
    block = 0;
    m->WriteBlobStream(5, block, &value, level, size);
    EXPECT_GT(block, 0);
    if (level == 0)
      EXPECT_EQ(size, value.Size());
    else
      EXPECT_LT(size, value.Size() / 4);
    // A reader's CheckForChanges takes the read lock; the stream read ends it.
    m->CheckForChanges(false);
    EXPECT_TRUE(m->Table()->LockState().Contains(lsReadLocked));
    TZQBMemoryStream back(1);
    m->ReadBlobStream(5, block, &back, level > 0);
    EXPECT_FALSE(m->Table()->LockState().Contains(lsReadLocked));
    ASSERT_EQ(back.Size(), value.Size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.Memory()), size_t(back.Size())), text);
    // Another version owns no such chain: 1007, and the lock still goes.
    m->CheckForChanges(false);
    EXPECT_EQ(CodeOf([&] { m->ReadBlobStream(6, block, &back, level > 0); }), 1007);
    EXPECT_FALSE(m->Table()->LockState().Contains(lsReadLocked));
  }
  s.Close(m);
}

}  // namespace
