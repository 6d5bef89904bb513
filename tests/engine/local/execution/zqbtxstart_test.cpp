// Transaction starts that trust the table headers they know: a transaction
// after this session's own commit does not read the headers again while the
// journal shows nothing new, so every commit of another session of this
// process or of another process in between must still be seen: the row it
// changed, the rows it appended (the file's next buffer number), and the
// rows this session appends afterwards going after them, never over them.
// Each case alternates writers over one table with a primary key, in
// database transactions (all tables or the table named, commits that keep
// their locks), and checks the rows from every writer and the verification.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::U16;
using zqbstmttest::U8;

// How a writer's transaction is started and ended.
enum class TTxKind { AllTables, TableNamed, KeepLocksThenCommit };

// A writer's statements, prepared once and kept (so that its table stays
// open from one transaction to the next, as a server session's does). One
// transaction: the shared counter row goes up by one, and Id is appended
// (with KeepLocksThenCommit, Id after a commit that keeps the locks, then
// Id + 1).
class TWriter {
 public:
  explicit TWriter(TZQBLocalDatabaseManager& Db) : FDb(Db), FUpdate(&Db), FInsert(&Db) {
    FUpdate.Prepare(u"UPDATE \"t\" SET \"n\" = \"n\" + 1 WHERE \"id\" = 1");
    FInsert.Prepare(u"INSERT INTO \"t\" VALUES (?, ?)");
  }
  void Transaction(TTxKind Kind, int32_t Id) {
    if (Kind == TTxKind::TableNamed) FDb.StartTransaction({u"t"}, 10000);
    else FDb.StartTransaction({}, 10000);
    Run(FUpdate, "update");
    Insert(Id);
    if (Kind == TTxKind::KeepLocksThenCommit) {
      FDb.Commit(false, true);
      Insert(Id + 1);
    }
    FDb.Commit(false, false);
  }
  // Count rows appended from FirstId on, then rolled back: nothing of them
  // may stay, and the appends after them go where they would have gone.
  void RolledBack(int32_t FirstId, int32_t Count) {
    FDb.StartTransaction({}, 10000);
    Run(FUpdate, "update");
    for (int32_t i = 0; i < Count; ++i) Insert(FirstId + i);
    FDb.Rollback();
  }

 private:
  static void Run(TZQBLocalStatementManager& Statement, const char* What) {
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    if (Statement.AffectedRowCount() != 1) throw std::runtime_error(std::string("not one row: ") + What);
  }
  void Insert(int32_t N) {
    FInsert.ParamValues()->Params(0)->SetAsInteger(N);
    FInsert.ParamValues()->Params(1)->SetAsInteger(N % 7);
    Run(FInsert, "insert");
  }

  TZQBLocalDatabaseManager& FDb;
  TZQBLocalStatementManager FUpdate;
  TZQBLocalStatementManager FInsert;
};

// The ids appended by K transactions of writer W (ids W * 1000 + 2k, and
// + 1 for the kind that commits twice).
std::vector<std::string> Appended(int32_t W, int32_t K, TTxKind Kind) {
  std::vector<std::string> ids;
  for (int32_t k = 0; k < K; ++k) {
    ids.push_back(std::to_string(W * 1000 + 2 * k));
    if (Kind == TTxKind::KeepLocksThenCommit) ids.push_back(std::to_string(W * 1000 + 2 * k + 1));
  }
  return ids;
}

class TransactionStarts : public zqbstmttest::TStatementWorld {
 protected:
  void CreateCounter() {
    CreateTable("CREATE TABLE \"t\" (\"id\" INTEGER, \"n\" INTEGER, PRIMARY KEY (\"id\"))");
    Run("INSERT INTO \"t\" VALUES (1, 0)");
  }
  // Every session's view: the counter and the ids in key order.
  void ExpectRows(TZQBLocalDatabaseManager& Db, int32_t Count, std::vector<std::string> Ids,
                  const std::string& Who) {
    TZQBLocalStatementManager statement(&Db);
    statement.Prepare(u"SELECT \"n\" FROM \"t\" WHERE \"id\" = 1");
    std::unique_ptr<TZQBCursor> counter(statement.Execute());
    ASSERT_TRUE(counter) << Who;
    EXPECT_EQ(CursorColumn(*counter, u"n"), std::vector<std::string>{std::to_string(Count)}) << Who;
    TZQBLocalStatementManager ids(&Db);
    ids.Prepare(u"SELECT \"id\" FROM \"t\" WHERE \"id\" > 1 ORDER BY \"id\"");
    std::unique_ptr<TZQBCursor> rows(ids.Execute());
    ASSERT_TRUE(rows) << Who;
    std::sort(Ids.begin(), Ids.end(), [](const std::string& A, const std::string& B) {
      return std::stoi(A) < std::stoi(B);
    });
    EXPECT_EQ(CursorColumn(*rows, u"id"), Ids) << Who;
  }
};

TEST_F(TransactionStarts, CommitsOfAnotherSessionBetweenTransactionsAreSeen) {
  struct TCase {
    const char* Name;
    TTxKind First, Second;
  };
  const TCase cases[] = {
      {"all tables", TTxKind::AllTables, TTxKind::AllTables},
      {"the table named", TTxKind::TableNamed, TTxKind::TableNamed},
      {"all tables beside the table named", TTxKind::AllTables, TTxKind::TableNamed},
      {"a commit that keeps its locks", TTxKind::KeepLocksThenCommit, TTxKind::AllTables},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    CreateCounter();
    {
      zqbsessiondbtest::TSessionDb second(*Engine, u"Second");
      TWriter first(Db()), next(*second.Database);
      constexpr int32_t kRounds = 4;
      for (int32_t k = 0; k < kRounds; ++k) {
        // The first writer twice in a row now and then: its second start
        // trusts its headers, the other's next one must not.
        first.Transaction(c.First, 1000 + 2 * k);
        if (k % 2 == 1) first.Transaction(c.First, 5000 + 2 * k);
        next.Transaction(c.Second, 2000 + 2 * k);
      }
      std::vector<std::string> ids = Appended(1, kRounds, c.First);
      for (int32_t k = 1; k < kRounds; k += 2) {
        ids.push_back(std::to_string(5000 + 2 * k));
        if (c.First == TTxKind::KeepLocksThenCommit) ids.push_back(std::to_string(5000 + 2 * k + 1));
      }
      const std::vector<std::string> other = Appended(2, kRounds, c.Second);
      ids.insert(ids.end(), other.begin(), other.end());
      const int32_t count = kRounds * 2 + kRounds / 2;
      ExpectRows(Db(), count, ids, "first session");
      ExpectRows(*second.Database, count, ids, "second session");
      EXPECT_FALSE(Db().VerifyTable(u"t", false)) << "verification found damage";
    }
    Run("DROP TABLE \"t\"");
  }
}

TEST_F(TransactionStarts, RolledBackAppendsOfEitherSessionLeaveTheOthersRowsWhole) {
  // Appends of many rows (runs of new buffers past the file's end) thrown
  // away between commits of both sessions, by the one that committed last
  // and by the other one.
  CreateCounter();
  {
    zqbsessiondbtest::TSessionDb second(*Engine, u"Second");
    TWriter first(Db()), next(*second.Database);
    constexpr int32_t kRounds = 4;
    std::vector<std::string> ids;
    for (int32_t k = 0; k < kRounds; ++k) {
      first.Transaction(TTxKind::AllTables, 1000 + 2 * k);
      first.RolledBack(3000 + 100 * k, 40);
      next.RolledBack(4000 + 100 * k, 40);
      next.Transaction(k % 2 == 0 ? TTxKind::TableNamed : TTxKind::AllTables, 2000 + 2 * k);
      next.RolledBack(6000 + 100 * k, 40);
      ids.push_back(std::to_string(1000 + 2 * k));
      ids.push_back(std::to_string(2000 + 2 * k));
    }
    first.Transaction(TTxKind::AllTables, 9000);
    ids.push_back("9000");
    const int32_t count = kRounds * 2 + 1;
    ExpectRows(Db(), count, ids, "first session");
    ExpectRows(*second.Database, count, ids, "second session");
    EXPECT_FALSE(Db().VerifyTable(u"t", false)) << "verification found damage";
  }
}

// A session with many rows, its statements kept: reads every row into the
// caller's model check, and changes rows by id in transactions.
class TPagesUser {
 public:
  explicit TPagesUser(TZQBLocalDatabaseManager& Db)
      : FDb(Db), FRead(&Db), FUpdate(&Db), FInsert(&Db), FDelete(&Db) {
    FRead.Prepare(u"SELECT \"id\", \"v\" FROM \"p\" ORDER BY \"id\"");
    FUpdate.Prepare(u"UPDATE \"p\" SET \"v\" = ? WHERE \"id\" = ?");
    FInsert.Prepare(
        u"INSERT INTO \"p\" VALUES (?, ?, 'a row of the pages test, long enough that the rows of "
        u"the table fill several pages of its file')");
    FDelete.Prepare(u"DELETE FROM \"p\" WHERE \"id\" = ?");
  }
  // "id=v" for every row, in a transaction of its own.
  std::vector<std::string> Rows() {
    FDb.StartTransaction({}, 10000);
    std::vector<std::string> rows;
    {
      std::unique_ptr<TZQBCursor> cursor(FRead.Execute());
      if (!cursor) throw std::runtime_error("no cursor");
      zqbsessiondbtest::TCursorRow row(cursor.get());
      for (cursor->First(); !cursor->IsEOF(); cursor->Next()) {
        cursor->GetCurrentRow(row.get(), false);
        rows.push_back(U8(row[u"id"]->AsString()) + "=" + U8(row[u"v"]->AsString()));
      }
    }
    FDb.Commit(false, false);
    return rows;
  }
  void Update(int32_t Id, int32_t V) { Run(FUpdate, {V, Id}); }
  void Insert(int32_t Id, int32_t V) { Run(FInsert, {Id, V}); }
  void Delete(int32_t Id) { Run(FDelete, {Id}); }
  TZQBLocalDatabaseManager& Db() { return FDb; }

 private:
  static void Run(TZQBLocalStatementManager& Statement, std::initializer_list<int32_t> Values) {
    int32_t i = 0;
    for (int32_t v : Values) Statement.ParamValues()->Params(i++)->SetAsInteger(v);
    std::unique_ptr<TZQBCursor> result(Statement.Execute());
    if (Statement.AffectedRowCount() != 1) throw std::runtime_error("not one row");
  }

  TZQBLocalDatabaseManager& FDb;
  TZQBLocalStatementManager FRead, FUpdate, FInsert, FDelete;
};

TEST_F(TransactionStarts, PagesAnotherSessionChangedAreReadAgainAndTheRestStayRight) {
  // Both sessions hold every page of the table in their caches; each round
  // one of them changes rows here and there (updates, a delete, an insert,
  // and a transaction rolled back) and the other must read every row as
  // committed, the rows on pages nobody touched included.
  CreateTable(
      "CREATE TABLE \"p\" (\"id\" INTEGER, \"v\" INTEGER, \"pad\" VARCHAR(200), PRIMARY KEY "
      "(\"id\"))");
  constexpr int32_t kRows = 400;
  std::map<int32_t, int32_t> model;
  {
    zqbsessiondbtest::TSessionDb second(*Engine, u"Second");
    TPagesUser a(Db()), b(*second.Database);
    a.Db().StartTransaction({}, 10000);
    for (int32_t id = 1; id <= kRows; ++id) {
      a.Insert(id, id);
      model[id] = id;
    }
    a.Db().Commit(false, false);
    auto expected = [&] {
      std::vector<std::string> rows;
      for (const auto& [id, v] : model) rows.push_back(std::to_string(id) + "=" + std::to_string(v));
      return rows;
    };
    ASSERT_EQ(a.Rows(), expected());
    ASSERT_EQ(b.Rows(), expected());
    for (int32_t round = 0; round < 6; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      TPagesUser& writer = round % 2 == 0 ? b : a;
      TPagesUser& reader = round % 2 == 0 ? a : b;
      // Thrown away first: none of it may show.
      writer.Db().StartTransaction({}, 10000);
      writer.Update(1 + (round * 53) % kRows, -1);
      writer.Insert(100000 + round, -1);
      writer.Db().Rollback();
      writer.Db().StartTransaction({}, 10000);
      for (int32_t k = 0; k < 3; ++k) {
        const int32_t id = 1 + (round * 97 + k * 131) % kRows;
        if (model.count(id) == 0) continue;
        writer.Update(id, 1000 * (round + 1) + k);
        model[id] = 1000 * (round + 1) + k;
      }
      const int32_t gone = 2 + round * 61 % (kRows - 2);
      if (model.count(gone) != 0) {
        writer.Delete(gone);
        model.erase(gone);
      }
      writer.Insert(kRows + 1 + round, round);
      model[kRows + 1 + round] = round;
      writer.Db().Commit(false, false);
      EXPECT_EQ(reader.Rows(), expected()) << "the other session";
      EXPECT_EQ(writer.Rows(), expected()) << "the writer";
    }
  }
  EXPECT_FALSE(Db().VerifyTable(u"p", false)) << "verification found damage";
}

TEST_F(TransactionStarts, PagesChangedByAnotherSessionAndAnotherProcessAreReadAgain) {
  // Two sessions of this process and a child process take turns on one
  // table whose pages every session holds: the other session's commits
  // are this process's own, the child's are not, and each reader must see
  // both.
  CreateTable(
      "CREATE TABLE \"p\" (\"id\" INTEGER, \"v\" INTEGER, \"pad\" VARCHAR(200), PRIMARY KEY "
      "(\"id\"))");
  constexpr int32_t kRows = 300;
  std::map<int32_t, int32_t> model;
  {
    TPagesUser filler(Db());
    filler.Db().StartTransaction({}, 10000);
    for (int32_t id = 1; id <= kRows; ++id) {
      filler.Insert(id, id);
      model[id] = id;
    }
    filler.Db().Commit(false, false);
  }
  // The child's change of round K: one row updated, one appended.
  auto childId = [](int32_t K) { return 1 + (K * 89 + 7) % kRows; };
  const std::string folder = Path("");
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&child, folder, childId]() -> int {
    child.CloseInheritedFiles();
    std::unique_ptr<TZQBEngineManager> engine;
    std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Child");
    TPagesUser user(*world->Database);
    child.Report('R');
    for (int32_t k = 0;; ++k) {
      const char order = child.Listen();
      if (order != 'u') return order == 'q' ? 0 : 2;
      try {
        user.Db().StartTransaction({}, 10000);
        user.Update(childId(k), -1000 - k);
        user.Insert(50000 + k, k);
        user.Db().Commit(false, false);
      } catch (...) {
        child.Report('E');
        return 3;
      }
      child.Report('d');
    }
  }));
  ASSERT_EQ(child.Answer(), 'R');
  auto expected = [&] {
    std::vector<std::string> rows;
    for (const auto& [id, v] : model) rows.push_back(std::to_string(id) + "=" + std::to_string(v));
    return rows;
  };
  {
    zqbsessiondbtest::TSessionDb second(*Engine, u"Second");
    TPagesUser a(Db()), b(*second.Database);
    ASSERT_EQ(a.Rows(), expected());
    ASSERT_EQ(b.Rows(), expected());
    for (int32_t round = 0; round < 5; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      // The other session of this process, then the child, then a reader.
      b.Db().StartTransaction({}, 10000);
      const int32_t id = 1 + (round * 41 + 3) % kRows;
      b.Update(id, 2000 + round);
      model[id] = 2000 + round;
      b.Db().Commit(false, false);
      EXPECT_EQ(a.Rows(), expected()) << "after this process's other session";
      ASSERT_TRUE(child.Tell('u'));
      ASSERT_EQ(child.Answer(), 'd');
      model[childId(round)] = -1000 - round;
      model[50000 + round] = round;
      EXPECT_EQ(a.Rows(), expected()) << "after the child";
      // Both kinds of commit before the next look.
      a.Db().StartTransaction({}, 10000);
      a.Update(1 + (round * 67 + 11) % kRows, 3000 + round);
      model[1 + (round * 67 + 11) % kRows] = 3000 + round;
      a.Insert(60000 + round, round);
      model[60000 + round] = round;
      a.Db().Commit(false, false);
      EXPECT_EQ(b.Rows(), expected()) << "the other session";
    }
  }
  ASSERT_TRUE(child.Tell('q'));
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_FALSE(Db().VerifyTable(u"p", false)) << "verification found damage";
}

TEST_F(TransactionStarts, CommitsOfAnotherProcessBetweenTransactionsAreSeen) {
  CreateCounter();
  const std::string folder = Path("");
  zqbtest::TForkedChild child;
  // The child: one transaction of its own each time it is told 'w'
  // (answers 'd'), until told 'q'; 'E' and the reason on a failure.
  ASSERT_TRUE(child.Start([&child, folder]() -> int {
    child.CloseInheritedFiles();
    std::unique_ptr<TZQBEngineManager> engine;
    std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"Child");
    TWriter writer(*world->Database);
    child.Report('R');
    for (int32_t k = 0;; ++k) {
      const char order = child.Listen();
      if (order != 'w') return order == 'q' ? 0 : 2;
      try {
        writer.Transaction(k % 2 == 0 ? TTxKind::AllTables : TTxKind::TableNamed, 2000 + 2 * k);
      } catch (...) {
        child.Report('E');
        return 3;
      }
      child.Report('d');
    }
  }));
  ASSERT_EQ(child.Answer(), 'R');
  TWriter ours(Db());
  constexpr int32_t kRounds = 5;
  const TTxKind kinds[] = {TTxKind::AllTables, TTxKind::KeepLocksThenCommit, TTxKind::TableNamed};
  std::vector<std::string> ids;
  for (int32_t k = 0; k < kRounds; ++k) {
    // Two of ours (the second trusts its headers), then one of the child's.
    const TTxKind kind = kinds[k % 3];
    ours.Transaction(kind, 1000 + 4 * k);
    ours.Transaction(kind, 1002 + 4 * k);
    for (int32_t id : {1000 + 4 * k, 1002 + 4 * k}) {
      ids.push_back(std::to_string(id));
      if (kind == TTxKind::KeepLocksThenCommit) ids.push_back(std::to_string(id + 1));
    }
    ASSERT_TRUE(child.Tell('w'));
    ASSERT_EQ(child.Answer(), 'd') << "round " << k;
  }
  ASSERT_TRUE(child.Tell('q'));
  EXPECT_EQ(child.Wait(), 0);
  for (int32_t k = 0; k < kRounds; ++k) ids.push_back(std::to_string(2000 + 2 * k));
  ExpectRows(Db(), kRounds * 3, ids, "parent");
  EXPECT_FALSE(Db().VerifyTable(u"t", false)) << "verification found damage";
  // A transaction of ours after the child's last commit lands beside its rows.
  ours.Transaction(TTxKind::AllTables, 9000);
  ids.push_back("9000");
  ExpectRows(Db(), kRounds * 3 + 1, ids, "parent, after");
  EXPECT_FALSE(Db().VerifyTable(u"t", false)) << "verification found damage after";
}

}  // namespace
