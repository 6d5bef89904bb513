// Table manager batch updates, transactions and change detection: after the
// other process's commit CheckForChanges is True once; a rollback after
// inserts leaves the files byte-identical; Commit(True) costs one flush, of
// the database's journal, and Commit(False) none; a batch writes nothing
// before its flush or end and its abort leaves the files as they were; a
// failed journal append outside a transaction leaves the files as before
// and nothing queued, and a Writing flag left on disk is reported by later
// reads as 100; a completed statement on an exclusively
// locked table reaches the operating system; the whole-table file
// operations. Disk-level facts come from the fault-injecting file manager
// (tests/support/zqbfaultfilemgr.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/local/files/zqbblobfile.h"
#include "engine/local/files/zqbchangelog.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/services/zqbosfilemgr.h"
#include "engine/values/zqbvalue.h"
#include "tests/engine/local/tables/zqbtablemgrworld.h"
#include "tests/support/zqbfaultfilemgr.h"
#include "tests/support/zqbforkedchild.h"
#include "tests/support/zqbreadfile.h"

namespace {

using namespace zqbtablemgrtest;
using zqbtest::TForkedChild;
using zqbtestsupport::fkFlush;
using zqbtestsupport::fkWrite;
using zqbtestsupport::TZQBFaultFileManager;

int32_t CodeOf(const std::function<void()>& Body, std::u16string* Message = nullptr) {
  return zqbtabletest::ErrorCodeOf(Body, Message);
}

const char* const kDocs =
    "CREATE TABLE \"Docs\" (ID INTEGER, Body CLOB, CONSTRAINT pk_docs PRIMARY KEY (ID))";
const std::u16string kFolder = u"/db/";
const std::vector<std::u16string> kDocsFiles = {u"/db/Docs.ZQBTbl", u"/db/Docs.ZQBIdx",
                                                u"/db/Docs.ZQBBlb"};
const std::u16string kJournal = u"/db/ZQBDatabase.ZQBJnl";
// The done mark that follows a commit's record in the journal, not flushed.
constexpr size_t kDoneMarkSize = 24;

// The flushes recorded since the disk's events were cleared, by file name.
std::vector<std::u16string> FlushedNames(TZQBFaultFileManager& Disk) {
  std::vector<std::u16string> names;
  for (const auto& event : Disk.Events())
    if (event.Kind == zqbtestsupport::feFlush) names.push_back(event.Name);
  return names;
}

// A session of the Docs table (ID, a BLOB) on the simulated disk.
class TableManagerBatch : public ::testing::Test {
 protected:
  TableManagerBatch() : Session(Disk, kFolder) {
    Session.BuildTables();
    TZQBBaseTable* table = Session.World.CreateTable(kDocs);
    table->SetLockSlot(3);
  }
  ~TableManagerBatch() override {
    if (Docs && Docs->Opened()) Session.Close(Docs);
  }

  TZQBTableManager* OpenDocs(TZQBLockType LockType = ltShared) {
    Docs = Session.Open(u"Docs", LockType);
    return Docs;
  }
  // Inserts (ID, Body) through the table manager's Insert.
  void Insert(int32_t ID, const std::u16string& Body) {
    TTestRow row(Docs);
    row[1]->SetAsInteger(ID);
    row[2]->SetAsString(Body);
    ASSERT_TRUE(Docs->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  }
  std::vector<std::vector<uint8_t>> Bytes() {
    std::vector<std::vector<uint8_t>> result;
    for (const std::u16string& name : kDocsFiles) result.push_back(Disk.Bytes(name));
    return result;
  }
  // The database's transaction as the database manager runs it.
  void StartDatabaseTransaction() {
    Docs->LockObject(ltTransaction);
    Docs->Table()->StartTransaction();
    Docs->StartTransaction(true);
  }
  void EndDatabaseTransaction(bool Commit, bool Flush) {
    if (Commit)
      Docs->Commit(Flush);
    else
      Docs->Rollback();
    Docs->Table()->EndTransaction();
    Docs->UnlockObject(ltTransaction);
  }

  TZQBFaultFileManager Disk;
  TTestSession Session;
  TZQBTableManager* Docs = nullptr;
};

TEST_F(TableManagerBatch, RollbackAfterInsertsLeavesTheFilesByteIdentical) {
  OpenDocs();
  Insert(1, u"first");
  Insert(2, u"second");
  const auto before = Bytes();
  for (const auto& file : before) ASSERT_FALSE(file.empty());
  const int64_t changes = Disk.ChangeCount();

  StartDatabaseTransaction();
  for (int i = 1; i <= 20; ++i)
    Insert(10 + i,
           u"a longer body that takes its own block " + IntToString(i) + std::u16string(600, u'x'));
  EXPECT_EQ(Docs->RowCount(), 22);
  // Nothing reaches the disk inside the transaction; the inserted rows stay
  // locked until it ends.
  EXPECT_EQ(Disk.ChangeCount(), changes);
  EXPECT_GT(Docs->TransactionRowLocks()->Count() + Docs->RowLocks()->Count(), 0);
  EndDatabaseTransaction(false, false);

  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(Disk.ChangeCount(), changes);
  EXPECT_EQ(Docs->RowCount(), 2);
  EXPECT_EQ(Docs->RowLocks()->Count(), 0);
  EXPECT_EQ(Docs->TransactionRowLocks()->Count(), 0);
  // The table goes on from the state on disk.
  Insert(3, u"third");
  EXPECT_EQ(Docs->RowCount(), 3);
}

// A statement savepoint inside a transaction: the rows, BLOB blocks, index
// entries and header counters of the statement rolled back go, the earlier
// work stays, a released inner level becomes part of its outer one, and the
// commit writes only what was kept.
TEST_F(TableManagerBatch, AStatementSavepointPutsBackOnlyItsStatement) {
  OpenDocs();
  Insert(1, u"first");
  const auto before = Bytes();
  const int64_t changes = Disk.ChangeCount();
  TZQBStatementSavepoints& savepoints = Session.Savepoints;
  auto longBody = [](int32_t I) {
    return u"a body that takes blocks of its own " + IntToString(I) + std::u16string(900, u'y');
  };
  auto liveRows = [&] {
    std::vector<std::pair<int32_t, std::u16string>> rows;
    for (int32_t n = 1; n <= Docs->GetPhysicalRowCount(); ++n) {
      TTestRow row(Docs);
      if (Docs->ReadRowByNumber(n, row.Row.get()) && row.Row->Status() == 0)
        rows.emplace_back(row[1]->AsInteger(), row[2]->AsString());
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };

  StartDatabaseTransaction();
  Insert(2, u"second");
  const uint64_t failed = savepoints.Begin();
  for (int32_t i = 0; i < 40; ++i) Insert(100 + i, longBody(i));
  EXPECT_EQ(Docs->RowCount(), 42);
  savepoints.Rollback(failed);
  EXPECT_EQ(Docs->RowCount(), 2);
  EXPECT_EQ(liveRows(), (std::vector<std::pair<int32_t, std::u16string>>{{1, u"first"},
                                                                         {2, u"second"}}));
  // The keys went with the rows: they can be inserted again.
  Insert(100, longBody(0));
  EXPECT_EQ(Docs->RowCount(), 3);

  // Nested: the inner level released into the outer one goes with it.
  const uint64_t outer = savepoints.Begin();
  Insert(3, longBody(3));
  const uint64_t inner = savepoints.Begin();
  Insert(4, longBody(4));
  savepoints.Release(inner);
  EXPECT_EQ(savepoints.Depth(), 1);
  savepoints.Rollback(outer);
  EXPECT_EQ(Docs->RowCount(), 3);
  // A kept statement.
  const uint64_t kept = savepoints.Begin();
  Insert(5, u"fifth");
  savepoints.Release(kept);
  EXPECT_EQ(savepoints.Depth(), 0);
  // Nothing of it reached the disk yet.
  EXPECT_EQ(Disk.ChangeCount(), changes);
  EXPECT_EQ(Bytes(), before);
  EndDatabaseTransaction(true, false);

  const std::vector<std::pair<int32_t, std::u16string>> expected = {
      {1, u"first"}, {2, u"second"}, {5, u"fifth"}, {100, longBody(0)}};
  EXPECT_EQ(liveRows(), expected);
  Session.Close(Docs);
  OpenDocs();
  EXPECT_EQ(Docs->RowCount(), 4);
  EXPECT_EQ(liveRows(), expected);
  bool found = false;
  EXPECT_TRUE(Docs->Verify(found, false, false));
  EXPECT_FALSE(found);
  // A savepoint of a transaction that ended does nothing.
  const uint64_t stale = savepoints.Begin();
  savepoints.Clear();
  savepoints.Rollback(stale);
  EXPECT_EQ(Docs->RowCount(), 4);
}

// Statement levels are kept for the next statements: a level reused after a
// rollback, after a release into its parent and after one at the top holds
// nothing of its last statement. One row image serves every insert (as a
// prepared INSERT does), rows deleted before are taken again by inserts (their
// values bound to the old row) beside appended ones, and every level's
// rollback gives back exactly its own rows and keys.
TEST_F(TableManagerBatch, ReusedStatementLevelsHoldNothingOfTheirLastStatement) {
  OpenDocs();
  TZQBStatementSavepoints& savepoints = Session.Savepoints;
  TTestRow row(Docs);
  auto insert = [&](int32_t ID, const std::u16string& Body) {
    row[1]->SetAsInteger(ID);
    row[2]->SetAsString(Body);
    ASSERT_TRUE(Docs->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  };
  auto remove = [&](int32_t ID) {
    for (int32_t n = 1; n <= Docs->GetPhysicalRowCount(); ++n) {
      TTestRow stored(Docs);
      if (!Docs->ReadRowByNumber(n, stored.Row.get()) || stored.Row->Status() != 0) continue;
      if (stored[1]->AsInteger() != ID) continue;
      stored.Values->SetRow(stored.Row.get());
      int32_t counter = stored.Row->UpdateCounter();
      Docs->Delete(nullptr, stored.Values.get(), n, stored.Row->Version(), counter);
      return;
    }
    FAIL() << "no row " << ID;
  };
  auto liveRows = [&] {
    std::map<int32_t, std::u16string> rows;
    for (int32_t n = 1; n <= Docs->GetPhysicalRowCount(); ++n) {
      TTestRow stored(Docs);
      if (Docs->ReadRowByNumber(n, stored.Row.get()) && stored.Row->Status() == 0)
        rows.emplace(stored[1]->AsInteger(), stored[2]->AsString());
    }
    return rows;
  };
  auto body = [](int32_t ID) { return u"row " + IntToString(ID) + std::u16string(size_t(ID % 7) * 90, u'z'); };
  std::map<int32_t, std::u16string> expected;
  for (int32_t id = 1; id <= 30; ++id) {
    insert(id, body(id));
    expected[id] = body(id);
  }
  for (int32_t id = 2; id <= 30; id += 3) {
    remove(id);
    expected.erase(id);
  }

  StartDatabaseTransaction();
  // A failed statement that changes more rows than a level keeps in order
  // (its records looked up through their index), twice over.
  for (int32_t pass = 0; pass < 2; ++pass) {
    const uint64_t wide = savepoints.Begin();
    for (const auto& [id, text] : expected) remove(id);
    EXPECT_EQ(Docs->RowCount(), 0);
    savepoints.Rollback(wide);
    EXPECT_EQ(liveRows(), expected);
  }
  for (int32_t round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    const int32_t base = 1000 + round * 100;
    // A failed statement: reused and appended rows, keys on several pages.
    const uint64_t failed = savepoints.Begin();
    for (int32_t i = 0; i < 25; ++i) insert(base + i, body(base + i));
    savepoints.Rollback(failed);
    EXPECT_EQ(liveRows(), expected);
    // Nested levels: the inner one fails, the outer is kept.
    const uint64_t outer = savepoints.Begin();
    insert(base + 50, body(base + 50));
    const uint64_t inner = savepoints.Begin();
    for (int32_t i = 51; i < 60; ++i) insert(base + i, body(base + i));
    savepoints.Rollback(inner);
    savepoints.Release(outer);
    expected[base + 50] = body(base + 50);
    EXPECT_EQ(liveRows(), expected);
    // Three levels released into each other, then the whole rolled back.
    const uint64_t first = savepoints.Begin();
    insert(base + 60, body(base + 60));
    const uint64_t second = savepoints.Begin();
    insert(base + 61, body(base + 61));
    const uint64_t third = savepoints.Begin();
    insert(base + 62, body(base + 62));
    remove(base + 50);
    savepoints.Release(third);
    savepoints.Release(second);
    EXPECT_EQ(savepoints.Depth(), 1);
    savepoints.Rollback(first);
    EXPECT_EQ(liveRows(), expected);
    // A kept statement that takes a key a rolled-back one had.
    const uint64_t kept = savepoints.Begin();
    insert(base + 1, body(base + 1));
    savepoints.Release(kept);
    expected[base + 1] = body(base + 1);
    EXPECT_EQ(savepoints.Depth(), 0);
  }
  EXPECT_EQ(liveRows(), expected);
  EXPECT_EQ(Docs->RowCount(), int32_t(expected.size()));
  EndDatabaseTransaction(true, false);
  Session.Close(Docs);
  OpenDocs();
  EXPECT_EQ(liveRows(), expected);
  bool found = false;
  EXPECT_TRUE(Docs->Verify(found, false, false));
  EXPECT_FALSE(found);
}

// Outside a transaction: the own statement's writes reach the disk at once;
// those of a statement nested in another, or of the outermost statement on
// a table that is not its target, wait in a batch the last level ends:
// dropped when it is rolled back, written when it is released.
TEST_F(TableManagerBatch, WritesOutsideATransactionWaitForTheOutermostStatement) {
  OpenDocs();
  Insert(1, u"first");
  TZQBStatementSavepoints& savepoints = Session.Savepoints;

  const uint64_t own = savepoints.Begin(Docs);
  int64_t changes = Disk.ChangeCount();
  Insert(2, u"second");
  EXPECT_GT(Disk.ChangeCount(), changes);
  EXPECT_FALSE(Docs->InBatchUpdate());
  savepoints.Release(own);

  const auto before = Bytes();
  changes = Disk.ChangeCount();
  const uint64_t outer = savepoints.Begin(Docs);
  const uint64_t nested = savepoints.Begin(Docs);
  Insert(3, u"third");
  EXPECT_TRUE(Docs->InBatchUpdate());
  savepoints.Release(nested);
  Insert(4, u"fourth");
  EXPECT_EQ(Docs->RowCount(), 4);
  EXPECT_EQ(Disk.ChangeCount(), changes);
  savepoints.Rollback(outer);
  EXPECT_FALSE(Docs->InBatchUpdate());
  EXPECT_EQ(Docs->RowCount(), 2);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(Disk.ChangeCount(), changes);

  // Another table's statement: held at the outermost level too.
  const uint64_t other = savepoints.Begin(nullptr);
  Insert(5, u"fifth");
  EXPECT_TRUE(Docs->InBatchUpdate());
  EXPECT_EQ(Disk.ChangeCount(), changes);
  savepoints.Release(other);
  EXPECT_FALSE(Docs->InBatchUpdate());
  EXPECT_GT(Disk.ChangeCount(), changes);
  EXPECT_EQ(savepoints.Depth(), 0);

  Session.Close(Docs);
  OpenDocs();
  EXPECT_EQ(Docs->RowCount(), 3);
  bool found = false;
  EXPECT_TRUE(Docs->Verify(found, false, false));
  EXPECT_FALSE(found);
}

// The images of released statements are reused by the later ones: a
// statement rolled back after many kept ones, over the same row and index
// blocks, puts back exactly what those kept.
TEST_F(TableManagerBatch, AStatementRolledBackAfterKeptOnesPutsBackWhatTheyKept) {
  OpenDocs();
  Insert(1, u"first");
  TZQBStatementSavepoints& savepoints = Session.Savepoints;
  StartDatabaseTransaction();
  for (int32_t i = 2; i <= 60; ++i) {
    const uint64_t kept = savepoints.Begin();
    Insert(i, u"kept " + IntToString(i));
    savepoints.Release(kept);
  }
  const uint64_t failed = savepoints.Begin();
  for (int32_t i = 61; i <= 64; ++i) Insert(i, u"failed " + IntToString(i));
  savepoints.Rollback(failed);
  EXPECT_EQ(Docs->RowCount(), 60);
  EndDatabaseTransaction(true, false);
  Session.Close(Docs);
  OpenDocs();
  EXPECT_EQ(Docs->RowCount(), 60);
  int32_t live = 0;
  for (int32_t n = 1; n <= Docs->GetPhysicalRowCount(); ++n) {
    TTestRow row(Docs);
    if (!Docs->ReadRowByNumber(n, row.Row.get()) || row.Row->Status() != 0) continue;
    ++live;
    const int32_t key = row[1]->AsInteger();
    EXPECT_LE(key, 60);
    EXPECT_EQ(row[2]->AsString(), key == 1 ? u"first" : u"kept " + IntToString(key));
  }
  EXPECT_EQ(live, 60);
  bool found = false;
  EXPECT_TRUE(Docs->Verify(found, false, false));
  EXPECT_FALSE(found);
}

TEST_F(TableManagerBatch, CommitTrueFlushesEachPresentFileAndCommitFalseNone) {
  OpenDocs();
  for (const bool flush : {true, false}) {
    SCOPED_TRACE(flush);
    StartDatabaseTransaction();
    Insert(flush ? 1 : 2, u"body");
    const int64_t flushes = Disk.Count(fkFlush);
    const auto before = Bytes();
    const std::vector<uint8_t> journalFlushed = Disk.FlushedBytes(kJournal);
    Disk.ClearEvents();
    EndDatabaseTransaction(true, flush);
    // A durable commit is one flush, of the journal: the three files' new
    // images are in it; the files themselves wait for a checkpoint.
    EXPECT_EQ(Disk.Count(fkFlush) - flushes, flush ? 1 : 0);
    EXPECT_EQ(FlushedNames(Disk), flush ? std::vector<std::u16string>{kJournal}
                                        : std::vector<std::u16string>{});
    const std::vector<uint8_t> journal = Disk.Bytes(kJournal);
    const std::vector<uint8_t> flushed = Disk.FlushedBytes(kJournal);
    if (flush) {
      // All but the done mark, which needs no flush.
      ASSERT_EQ(flushed.size() + kDoneMarkSize, journal.size());
      EXPECT_TRUE(std::equal(flushed.begin(), flushed.end(), journal.begin()));
    } else {
      EXPECT_EQ(flushed, journalFlushed);
      EXPECT_LT(flushed.size(), journal.size());
    }
    // Either way the committed buffers were written.
    const auto after = Bytes();
    for (size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << i;
    for (const std::u16string& name : kDocsFiles)
      EXPECT_NE(Disk.FlushedBytes(name), Disk.Bytes(name));
  }
  EXPECT_EQ(Docs->RowCount(), 2);
}

TEST_F(TableManagerBatch, ATableWithoutBlobColumnsFlushesItsTwoFiles) {
  TZQBTableManager* parent = Session.Open(u"Parent");
  parent->LockObject(ltTransaction);
  parent->Table()->StartTransaction();
  parent->StartTransaction(true);
  TTestRow row(parent);
  row[1]->SetAsInteger(1);
  ASSERT_TRUE(parent->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  const int64_t flushes = Disk.Count(fkFlush);
  Disk.ClearEvents();
  parent->Commit(true);
  parent->Table()->EndTransaction();
  parent->UnlockObject(ltTransaction);
  // One flush, of the journal; the commit wrote the row and index files only.
  EXPECT_EQ(Disk.Count(fkFlush) - flushes, 1);
  EXPECT_EQ(FlushedNames(Disk), std::vector<std::u16string>{kJournal});
  std::set<std::u16string> written;
  for (const auto& event : Disk.Events())
    if (event.Kind == zqbtestsupport::feWrite) written.insert(event.Name);
  EXPECT_EQ(written, (std::set<std::u16string>{kJournal, u"/db/Parent.ZQBTbl", u"/db/Parent.ZQBIdx"}));
  EXPECT_FALSE(Disk.Exists(u"/db/Parent.ZQBBlb"));
  Session.Close(parent);
}

TEST_F(TableManagerBatch, ABatchWritesAtItsFlushAndEndAndItsAbortLeavesTheFiles) {
  OpenDocs();
  Insert(1, u"first");
  const int64_t changes = Disk.ChangeCount();
  Docs->BeginBatchUpdate();
  EXPECT_TRUE(Docs->InBatchUpdate());
  EXPECT_TRUE(Docs->InTransaction());
  EXPECT_TRUE(Docs->KeepOpen());
  Insert(2, u"second");
  Insert(3, u"third");
  EXPECT_EQ(Disk.ChangeCount(), changes);
  Docs->FlushBatchUpdate();
  EXPECT_GT(Disk.ChangeCount(), changes);
  EXPECT_TRUE(Docs->InBatchUpdate());
  const auto flushed = Bytes();
  Insert(4, u"fourth");
  Docs->AbortBatchUpdate();
  EXPECT_FALSE(Docs->InBatchUpdate());
  EXPECT_FALSE(Docs->InTransaction());
  EXPECT_FALSE(Docs->Table()->LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(Bytes(), flushed);
  EXPECT_EQ(Docs->RowCount(), 3);

  Docs->BeginBatchUpdate();
  Insert(5, u"fifth");
  const int64_t flushes = Disk.Count(fkFlush);
  Session.FlushWritesSetting = true;
  Disk.ClearEvents();
  Docs->EndBatchUpdate();
  // The batch's end is one journal commit over the three files: one flush.
  EXPECT_EQ(Disk.Count(fkFlush) - flushes, 1);
  EXPECT_EQ(FlushedNames(Disk), std::vector<std::u16string>{kJournal});
  EXPECT_FALSE(Docs->InBatchUpdate());
  EXPECT_FALSE(Docs->Table()->LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(Docs->RowCount(), 4);
  EXPECT_EQ(Docs->RowLocks()->Count(), 0);
  EXPECT_EQ(Docs->TransactionRowLocks()->Count(), 0);
}

TEST_F(TableManagerBatch, ABatchInsideADatabaseTransactionChangesNothing) {
  OpenDocs();
  StartDatabaseTransaction();
  Docs->BeginBatchUpdate();
  EXPECT_FALSE(Docs->InBatchUpdate());
  Insert(1, u"first");
  Docs->EndBatchUpdate();
  Docs->FlushBatchUpdate();
  EXPECT_TRUE(Docs->InTransaction());
  const int64_t changes = Disk.ChangeCount();
  Docs->AbortBatchUpdate();
  EXPECT_EQ(Disk.ChangeCount(), changes);
  EndDatabaseTransaction(true, false);
  EXPECT_EQ(Docs->RowCount(), 1);
}

TEST_F(TableManagerBatch, AFailedWriteDropsItsBuffersAndLeavesTheWritingFlag) {
  OpenDocs();
  Insert(1, u"first");
  const auto before = Bytes();
  const std::vector<uint8_t> journal = Disk.Bytes(kJournal);
  // The first write of the insert's commit is its append to the journal:
  // when it fails, no table file is touched and the journal is cut back.
  Disk.FailAt(fkWrite, 1);
  TTestRow row(Docs);
  row[1]->SetAsInteger(2);
  row[2]->SetAsString(u"second");
  EXPECT_EQ(CodeOf([&] {
              Docs->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false);
            }),
            ZQBFileManagerErrorCode);
  EXPECT_EQ(Bytes(), before);
  EXPECT_EQ(Disk.Bytes(kJournal), journal);
  // Nothing of the failed insert is left queued for a later flush.
  for (TZQBTableFileManager* file : Docs->PresentFiles()) EXPECT_EQ(file->WriteBufferCount(), 0);
  EXPECT_EQ(Docs->RowCount(), 1);
  // The disk working again, the insert goes through.
  ASSERT_TRUE(Docs->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
  EXPECT_EQ(Docs->RowCount(), 2);

  // A row file whose header says Writing with nothing in the journal to
  // finish (written by hand, as a writer without a journal would leave it):
  // from now on every read of its header reports the interrupted write.
  const auto written = Bytes();
  {
    std::unique_ptr<TZQBFileStream> stream = Disk.OpenFile(kDocsFiles[0], {foLockable});
    const uint8_t one = 1;
    stream->Seek(ZQBTableFileWritingOffset, orBeginning);
    ASSERT_EQ(stream->Write(&one, 1), 1);
  }
  const std::u16string expected =
      u"There is an error in the metadata for the table Docs (A write operation did not "
      u"complete and a repair is required)";
  for (int pass = 0; pass < 2; ++pass) {
    std::u16string message;
    row[1]->SetAsInteger(3 + pass);
    EXPECT_EQ(CodeOf(
                  [&] {
                    Docs->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter,
                                 false);
                  },
                  &message),
              100);
    EXPECT_EQ(message, expected);
  }
  std::u16string message;
  EXPECT_EQ(CodeOf([&] { Docs->CheckForChanges(false); }, &message), 100);
  EXPECT_EQ(message, expected);
  EXPECT_FALSE(Docs->Table()->LockState().Contains(lsReadLocked));
  // A batch that cannot start leaves no batch, transaction or lock behind.
  const bool keepOpen = Docs->KeepOpen();
  EXPECT_EQ(CodeOf([&] { Docs->BeginBatchUpdate(); }, &message), 100);
  EXPECT_FALSE(Docs->InBatchUpdate());
  EXPECT_FALSE(Docs->InTransaction());
  EXPECT_FALSE(Docs->Table()->LockState().Contains(lsTransactionLocked));
  EXPECT_EQ(Docs->KeepOpen(), keepOpen);
  for (TZQBTableFileManager* file : Docs->PresentFiles()) EXPECT_NE(file->WriteBehavior(), wbNever);
  EXPECT_EQ(Disk.Bytes(kDocsFiles[1]), written[1]);
  EXPECT_EQ(Disk.Bytes(kDocsFiles[2]), written[2]);
  Session.Close(Docs);
  Docs = nullptr;
  // Another session cannot open the table either.
  TTestSession other(Disk, kFolder);
  other.BuildTables();
  other.World.CreateTable(kDocs)->SetLockSlot(3);
  EXPECT_EQ(CodeOf([&] { other.Open(u"Docs"); }, &message), 100);
  EXPECT_EQ(message, expected);
}

TEST_F(TableManagerBatch, ACompletedStatementOnAnExclusiveTableIsWritten) {
  OpenDocs(ltExclusive);
  ASSERT_TRUE(Docs->Table()->LockState().Contains(lsExclusiveLocked));
  const auto before = Bytes();
  Insert(1, u"first");
  const auto after = Bytes();
  for (size_t i = 0; i < after.size(); ++i) EXPECT_NE(after[i], before[i]) << i;
  // RowCount in the row file's header on disk.
  ASSERT_GT(after[0].size(), 58u);
  EXPECT_EQ(after[0][54], 1);
  for (TZQBTableFileManager* file : Docs->PresentFiles()) EXPECT_EQ(file->WriteBufferCount(), 0);
}

TEST_F(TableManagerBatch, WholeTableFileOperations) {
  OpenDocs();
  Insert(1, u"first");
  // A copy of the open table's files, restored (by rename) after a change.
  Docs->CreateBackupCopy(false, true, true, true, false, false);
  Insert(2, u"second");
  Session.Close(Docs);
  ASSERT_FALSE(Docs->Opened());
  Docs->RestoreBackupCopy(true, true, true, true, false);
  OpenDocs();
  EXPECT_EQ(Docs->RowCount(), 1);
  Session.Close(Docs);
  // Backup by rename moves the files away; restoring brings them back.
  Docs->CreateBackupCopy(true, true, true, true, false, false);
  for (const std::u16string& name : kDocsFiles) EXPECT_FALSE(Disk.Exists(name)) << U8(name);
  Docs->RestoreBackupCopy(true, true, true, true, false);
  for (const std::u16string& name : kDocsFiles) EXPECT_TRUE(Disk.Exists(name)) << U8(name);
  Docs->CreateBackupCopy(false, true, true, true, true, false);  // closed: nothing to copy
  Docs->DropBackupCopy(true, true, true, true);                  // nothing left: no error
  // Rename moves the selected files.
  Docs->Rename(u"Papers", true, true, true, true);
  for (const std::u16string& name : kDocsFiles) EXPECT_FALSE(Disk.Exists(name)) << U8(name);
  EXPECT_TRUE(Disk.Exists(u"/db/Papers.ZQBTbl"));
  EXPECT_TRUE(Disk.Exists(u"/db/Papers.ZQBBlb"));
  // Back under the old name, as the catalogue names the files now.
  const std::u16string internalName = Docs->Table()->InternalName();
  Docs->Table()->SetInternalName(u"Papers");
  Docs->Rename(u"Docs", true, true, true, true);
  Docs->Table()->SetInternalName(internalName);
  OpenDocs();
  EXPECT_EQ(Docs->RowCount(), 1);
  Session.Close(Docs);
  // Drop removes the files; a file that was never made is no error.
  Docs->Drop(true);
  for (const std::u16string& name : kDocsFiles) EXPECT_FALSE(Disk.Exists(name)) << U8(name);
  TZQBTableManager* parent = Session.Open(u"Parent");
  Session.Close(parent);
  parent->Drop(false);
  parent->Drop(true);
  EXPECT_FALSE(Disk.Exists(u"/db/Parent.ZQBTbl"));
  EXPECT_FALSE(Disk.Exists(u"/db/Parent.ZQBIdx"));
}

// ---- Tables whose rows the session builds ---------------------------------------------------

// A session whose Parent table is a Configuration (or Information) table:
// its rows are built by the session, counted here.
class TLoadingSession : public TTestSession {
 public:
  TLoadingSession(TZQBFileManager& Files, const std::u16string& Folder)
      : TTestSession(Files, Folder) {}
  bool IsConfigurationTable(TZQBBaseTable* Table) override {
    return Configuration && Table->GetName() == u"Parent";
  }
  bool IsInformationTable(TZQBBaseTable* Table) override {
    return !Configuration && Table->GetName() == u"Parent";
  }
  void BringTableSourceUpToDate(TZQBBaseTable*) override { ++UpToDate; }
  void LoadTableRows(TZQBBaseTable* Table) override {
    ++Loads;
    // The rebuild reads the table itself: no second load from inside.
    if (Manager && Manager->CheckForChanges(false)) ++Nested;
    if (Manager) Manager->UnlockObject(ltRead);
    (void)Table;
  }
  bool Configuration = true;
  TZQBTableManager* Manager = nullptr;
  int UpToDate = 0;
  int Loads = 0;
  int Nested = 0;
};

TEST(TableManagerLoads, RowsBuiltForAnotherUserOrAlwaysLoadedAreBuiltAgain) {
  for (const bool configuration : {true, false}) {
    SCOPED_TRACE(configuration);
    TZQBFaultFileManager disk;
    TLoadingSession s(disk, kFolder);
    s.BuildTables();
    s.Configuration = configuration;
    TZQBUser a, b;
    a.SetName(u"A");
    b.SetName(u"B");
    s.CurrentUser = &a;
    TZQBTableManager* m = s.Open(u"Parent");
    s.Manager = m;
    TZQBBaseTable* table = m->Table();
    table->SetTableLoaded(false);
    s.Loads = 0;
    EXPECT_TRUE(m->CheckForChanges(false));
    EXPECT_EQ(s.Loads, 1);
    EXPECT_EQ(s.Nested, 0);
    EXPECT_TRUE(table->TableLoaded());
    EXPECT_EQ(table->TableLoadUserName(), u"A");
    // Built for this user: the files are asked as for any table.
    EXPECT_FALSE(m->CheckForChanges(false));
    m->UnlockObject(ltRead);
    EXPECT_EQ(s.Loads, 1);
    EXPECT_EQ(s.UpToDate, 0);
    // A refresh brings the source up to date without building again.
    EXPECT_FALSE(m->CheckForChanges(true));
    m->UnlockObject(ltRead);
    EXPECT_EQ(s.UpToDate, 1);
    EXPECT_EQ(s.Loads, 1);
    // Another user (names compare ignoring case).
    b.SetName(u"a");
    s.CurrentUser = &b;
    EXPECT_FALSE(m->CheckForChanges(false));
    m->UnlockObject(ltRead);
    EXPECT_EQ(s.Loads, 1);
    b.SetName(u"B");
    EXPECT_TRUE(m->CheckForChanges(false));
    EXPECT_EQ(s.Loads, 2);
    EXPECT_EQ(table->TableLoadUserName(), u"B");
    // Always loaded: each read brings the source up to date, a manual
    // refresh builds the rows again.
    table->SetAlwaysLoadTable(true);
    EXPECT_FALSE(m->CheckForChanges(false));
    m->UnlockObject(ltRead);
    EXPECT_EQ(s.UpToDate, 2);
    EXPECT_EQ(s.Loads, 2);
    EXPECT_TRUE(m->CheckForChanges(true));
    EXPECT_EQ(s.UpToDate, 3);
    EXPECT_EQ(s.Loads, 3);
    // Rows loaded by other means are not brought up to date here.
    table->SetNonCatalogTableLoad(true);
    EXPECT_FALSE(m->CheckForChanges(false));
    m->UnlockObject(ltRead);
    EXPECT_EQ(s.UpToDate, 3);
    EXPECT_EQ(s.Nested, 0);
    s.Close(m);
  }
}

// ---- Two processes ----------------------------------------------------------------------------

class TableManagerChanges : public TTableManagerWorld {};

// Another process inserts rows 1 to Rows into "Parent" in one transaction
// and commits them (inside it the table is not asked for changes); the
// child's answer, 0 when all went well.
int OtherProcessCommitsParentRows(const std::u16string& Folder, int32_t Rows) {
  TForkedChild child;
  if (!child.Start([&child, Folder, Rows] {
        child.CloseInheritedFiles();
        zqblocktest::TSharedOSFileManager files;
        TTestSession other(files, Folder);
        other.BuildTables();
        TZQBTableManager* theirs = other.Open(u"Parent");
        theirs->LockObject(ltTransaction);
        theirs->Table()->StartTransaction();
        theirs->StartTransaction(true);
        for (int32_t id = 1; id <= Rows; ++id) {
          TTestRow row(theirs);
          row[1]->SetAsInteger(id);
          if (!theirs->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false))
            return 1;
        }
        if (theirs->CheckForChanges(false)) return 2;
        theirs->Commit(false);
        theirs->Table()->EndTransaction();
        theirs->UnlockObject(ltTransaction);
        other.Close(theirs);
        return 0;
      }))
    return -1;
  return child.Wait();
}

TEST_F(TableManagerChanges, AfterTheOtherProcessCommitsCheckForChangesIsTrueOnce) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  EXPECT_FALSE(m->CheckForChanges(false));
  m->UnlockObject(ltRead);
  const int32_t counter = m->GetUpdateCounter();

  ASSERT_EQ(OtherProcessCommitsParentRows(Folder.Path(), 3), 0);

  EXPECT_TRUE(m->CheckForChanges(false));
  // The read lock stays held until the caller releases it.
  EXPECT_TRUE(m->Table()->LockState().Contains(lsReadLocked));
  EXPECT_EQ(m->RowCount(), 3);
  EXPECT_NE(m->GetUpdateCounter(), counter);
  m->UnlockObject(ltRead);
  EXPECT_FALSE(m->CheckForChanges(false));
  m->UnlockObject(ltRead);
  EXPECT_FALSE(m->Table()->LockState().Contains(lsReadLocked));
  TTestRow row(m);
  EXPECT_TRUE(m->ReadRowByNumber(3, row.Row.get()));
  s.Close(m);
}

// While this session holds the table's transaction lock, a refresh takes no
// read lock and finds nothing (no other writer can commit); once the lock is
// given back, a refresh sees the other process's commit.
TEST_F(TableManagerChanges, ARefreshUnderTheTransactionLockTakesNoReadLock) {
  TTestSession& s = Session();
  TZQBTableManager* m = s.Open(u"Parent");
  EXPECT_FALSE(m->CheckForChanges(false));
  m->UnlockObject(ltRead);
  ASSERT_TRUE(m->LockObject(ltTransaction));
  for (int k = 0; k < 2; ++k) {
    EXPECT_FALSE(m->CheckForChanges(true));
    EXPECT_FALSE(m->Table()->LockState().Contains(lsReadLocked));
  }
  m->UnlockObject(ltTransaction);

  ASSERT_EQ(OtherProcessCommitsParentRows(Folder.Path(), 1), 0);

  EXPECT_TRUE(m->CheckForChanges(true));
  EXPECT_TRUE(m->Table()->LockState().Contains(lsReadLocked));
  EXPECT_EQ(m->RowCount(), 1);
  m->UnlockObject(ltRead);
  s.Close(m);
}

// A buffered file keeps written blocks in the process for up to two minutes;
// a completed statement still reaches the operating system at once.
TEST_F(TableManagerChanges, ACompletedStatementOnBufferedFilesReachesTheSystem) {
  TZQBBufferedOSFileManager buffered;
  buffered.Initialize();
  {
    TTestSession s(buffered, Folder.Path());
    s.BuildTables();
    TZQBTableManager* m = s.Open(u"Parent");
    TTestRow row(m);
    row[1]->SetAsInteger(5);
    row[2]->SetAsString(u"five");
    ASSERT_TRUE(m->Insert(row.Values.get(), row.Number, row.Version, row.UpdateCounter, false));
    // Read past the process's cache: the file as the system has it.
    const std::vector<char> bytes = zqbtest::ReadFileBytes(U8(Folder.Path() + u"Parent.ZQBTbl"));
    ASSERT_GT(bytes.size(), size_t(ZQBRowsetAvailableHeaderSize));
    EXPECT_EQ(bytes[ZQBRowsetRowCountOffset], 1);  // RowCount
    EXPECT_EQ(bytes[ZQBTableFileWritingOffset], 0);
    s.Close(m);
  }
  buffered.Reset();
}

}  // namespace
