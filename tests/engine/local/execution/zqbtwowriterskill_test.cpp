// Two writer processes killed: two children commit single-row transactions
// (inserts, updates and deletes of rows with a BLOB value) into one table
// with a primary key and two more indexes, each acknowledging a commit on
// its pipe once Commit returned; the parent kills one with SIGKILL at a
// random time and the other 0 to 1.5 s later, as a power cut or a crash of
// the machine ends every writer. The next opener of the database (the first
// user, who writes the journal's records again) must find every
// acknowledged change whole: the same rows through the primary key, a scan
// in row order and each index, every value and BLOB as written, COUNT(*)
// agreeing, verification clean, and the table taking changes again. A
// survivor's statements must not fail either. Each round works on a new
// database. ZQB_TWO_WRITERS_KILL_ROUNDS asks for more rounds than the
// default.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/local/files/zqbjournal.h"
#include "tests/engine/local/execution/zqbkillpoint.h"
#include "tests/engine/local/execution/zqbstmtworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using zqbstmttest::U16;
using zqbstmttest::U8;

constexpr int32_t kDefaultRounds = 30;
constexpr int32_t kWriters = 2;

// One row as the model keeps it: the values the writer put in.
struct TModelRow {
  int32_t N = 0;
  std::string Tag;
  bool BlobNull = false;
  TZQBBytes Blob;
  bool operator==(const TModelRow& O) const {
    return N == O.N && Tag == O.Tag && BlobNull == O.BlobNull && Blob == O.Blob;
  }
};
using TModel = std::map<int32_t, TModelRow>;

// The writers' operations, the same in the child that runs them and in the
// parent that models them: operation K of writer W.
struct TOperation {
  enum { kInsert, kUpdate, kDelete } Kind = kInsert;
  int32_t Id = 0;
  TModelRow Row;
};

TZQBBytes BlobBytes(uint32_t Seed, size_t Length) {
  TZQBBytes bytes(Length);
  uint32_t x = Seed * 2654435761u + 1;
  for (size_t i = 0; i < Length; ++i) {
    x = x * 1103515245u + 12345u;
    bytes[i] = uint8_t(x >> 16);
  }
  return bytes;
}

TOperation OperationOf(uint32_t RoundSeed, int32_t Writer, int32_t K) {
  const int32_t base = (Writer + 1) * 1000000;
  TOperation op;
  if (K > 6 && K % 5 == 0) {
    op.Kind = TOperation::kUpdate;
    op.Id = base + K - 3;
  } else if (K > 8 && K % 7 == 3) {
    op.Kind = TOperation::kDelete;
    op.Id = base + K - 6;
    return op;
  } else {
    op.Id = base + K;
  }
  const uint32_t seed = RoundSeed * 7919u + uint32_t(Writer) * 104729u + uint32_t(K);
  op.Row.N = int32_t(seed % 97);
  op.Row.Tag = "w" + std::to_string(Writer) + "-" + std::to_string(K % 11);
  op.Row.BlobNull = K % 13 == 4;
  // From empty to a few blocks long, now and then well past one block.
  const size_t length = (seed * 31u) % 9 == 0 ? 2000 + (seed % 3000) : (seed * 17u) % 700;
  if (!op.Row.BlobNull) op.Row.Blob = BlobBytes(seed, length);
  return op;
}

void Apply(const TOperation& Op, TModel& Model) {
  switch (Op.Kind) {
    case TOperation::kInsert:
      Model[Op.Id] = Op.Row;
      break;
    case TOperation::kUpdate: {
      auto it = Model.find(Op.Id);
      if (it != Model.end()) it->second = Op.Row;
      break;
    }
    case TOperation::kDelete:
      Model.erase(Op.Id);
      break;
  }
}

// The rows of writer W after its first Count operations.
TModel ModelAfter(uint32_t RoundSeed, int32_t Writer, int32_t Count) {
  TModel model;
  for (int32_t k = 1; k <= Count; ++k) Apply(OperationOf(RoundSeed, Writer, k), model);
  return model;
}

std::string Describe(const TModel& Model) {
  std::ostringstream out;
  for (const auto& [id, row] : Model) {
    out << id << " n=" << row.N << " tag=" << row.Tag << " blob=";
    if (row.BlobNull) out << "NULL";
    else out << row.Blob.size() << "/" << (row.Blob.empty() ? 0 : int(row.Blob[0]));
    out << "\n";
  }
  return out.str();
}

const char* const kCreate =
    "CREATE TABLE \"t\" (\"id\" INTEGER, \"n\" INTEGER, \"tag\" VARCHAR(20), \"b\" BLOB, "
    "PRIMARY KEY (\"id\"))";

class TwoWritersKill : public zqbstmttest::TStatementWorld {
 protected:
  void SetUp() override {
    zqbstmttest::TStatementWorld::SetUp();
    // Every round opens a database of its own.
    World.reset();
    Engine.reset();
  }
  void TearDown() override {
    World.reset();
    Engine.reset();
    zqbstmttest::TStatementWorld::TearDown();
  }

  void OpenRound(const std::string& Folder) {
    World.reset();
    Engine.reset();
    World = OpenWorld(Engine, Folder, u"Checker");
  }
  void CloseRound() {
    World.reset();
    Engine.reset();
  }

  // The child's body: writer W commits its operations one transaction each
  // and reports 'A' after each Commit returned; a failure other than a lock
  // that could not be had in time is written to ErrorFile and reported 'E'.
  static int Writer(zqbtest::TForkedChild& Child, const std::string& Folder, uint32_t RoundSeed,
                    int32_t W, const std::string& ErrorFile) {
    Child.CloseInheritedFiles();
    std::unique_ptr<TZQBEngineManager> engine;
    std::unique_ptr<zqbsessiondbtest::TSessionDb> world;
    auto fail = [&](const std::string& What) {
      std::ofstream(ErrorFile) << What;
      Child.Report('E');
      Child.Hold();
    };
    try {
      world = OpenWorld(engine, Folder, W == 0 ? u"WriterA" : u"WriterB");
    } catch (const EZQBException& E) {
      fail("open: " + std::to_string(E.ErrorCode()) + " " + U8(E.ErrorMsg()));
    }
    TZQBLocalDatabaseManager& db = *world->Database;
    auto prepare = [&](const std::string& Text) {
      auto statement = std::make_unique<TZQBLocalStatementManager>(&db);
      statement->Prepare(U16(Text));
      return statement;
    };
    std::unique_ptr<TZQBLocalStatementManager> insert, update, remove;
    try {
      insert = prepare("INSERT INTO \"t\" VALUES (?, ?, ?, ?)");
      update = prepare("UPDATE \"t\" SET \"n\" = ?, \"tag\" = ?, \"b\" = ? WHERE \"id\" = ?");
      remove = prepare("DELETE FROM \"t\" WHERE \"id\" = ?");
    } catch (const EZQBException& E) {
      fail("prepare: " + std::to_string(E.ErrorCode()) + " " + U8(E.ErrorMsg()));
    }
    auto setRow = [](TZQBParamValues* P, int32_t At, const TModelRow& Row) {
      P->Params(At)->SetAsInteger(Row.N);
      P->Params(At + 1)->SetAsString(U16(Row.Tag));
      if (Row.BlobNull) P->Params(At + 2)->SetNull(true);
      else P->Params(At + 2)->SetAsBytes(Row.Blob);
    };
    for (int32_t k = 1; k < 1000000; ++k) {
      const TOperation op = OperationOf(RoundSeed, W, k);
      for (int32_t attempt = 0;; ++attempt) {
        try {
          // A transaction over the table, one with no tables named, or the
          // statement's own commit.
          const int32_t mode = (k + W) % 3;
          if (mode == 0) db.StartTransaction({u"t"}, 10000);
          else if (mode == 1) db.StartTransaction({}, 10000);
          TZQBLocalStatementManager* statement = nullptr;
          if (op.Kind == TOperation::kInsert) {
            statement = insert.get();
            statement->ParamValues()->Params(0)->SetAsInteger(op.Id);
            setRow(statement->ParamValues(), 1, op.Row);
          } else if (op.Kind == TOperation::kUpdate) {
            statement = update.get();
            setRow(statement->ParamValues(), 0, op.Row);
            statement->ParamValues()->Params(3)->SetAsInteger(op.Id);
          } else {
            statement = remove.get();
            statement->ParamValues()->Params(0)->SetAsInteger(op.Id);
          }
          std::unique_ptr<TZQBCursor> result(statement->Execute());
          // Both kinds flush the journal: a writer killed in that flush
          // leaves its record whole without its writes in place.
          if (mode != 2) db.Commit(true, false);
          break;
        } catch (const EZQBException& E) {
          try {
            if (db.InTransaction()) db.Rollback();
          } catch (...) {
          }
          const std::u16string message = E.ErrorMsg();
          if (message.find(u"Cannot lock") != std::u16string::npos && attempt < 20) continue;
          fail("operation " + std::to_string(k) + ": " + std::to_string(E.ErrorCode()) + " " +
               U8(message));
        }
      }
      Child.Report('A');
    }
    return 0;
  }

  // The ids of t in the order of the index Index ("" for row order), with
  // each id's row where Rows is given.
  std::vector<int32_t> Walk(const std::u16string& Index, TModel* Rows = nullptr) {
    TZQBCursor* cursor = Db().OpenTable(u"", u"t", true, false);
    std::vector<int32_t> ids;
    try {
      cursor->SetActiveIndexName(Index);
      zqbsessiondbtest::TCursorRow row(cursor);
      int32_t guard = 0;
      for (cursor->First(); !cursor->IsEOF() && guard < 10000000; cursor->Next(), ++guard) {
        cursor->GetCurrentRow(row.get(), false);
        const int32_t id = row[u"id"]->AsInteger();
        ids.push_back(id);
        if (Rows) {
          TModelRow r;
          r.N = row[u"n"]->AsInteger();
          r.Tag = U8(row[u"tag"]->AsString());
          r.BlobNull = row[u"b"]->GetNull();
          if (!r.BlobNull) r.Blob = row[u"b"]->AsBytes();
          (*Rows)[id] = r;
        }
      }
    } catch (...) {
      CloseCursor(cursor);
      throw;
    }
    CloseCursor(cursor);
    return ids;
  }

  // Checks the round's database against the writers' acknowledged
  // operations: each writer's rows are those of Acked[w] operations, or of
  // one more (the commit whose acknowledgement the kill cut off).
  void CheckRound(uint32_t RoundSeed, const std::vector<int32_t>& Acked) {
    TModel rows;
    const std::vector<int32_t> byKey = Walk(u"", nullptr);
    std::vector<int32_t> primary;
    {
      // The primary key's order: the rows read through it.
      TZQBCursor* cursor = Db().OpenTable(u"", u"t", true, false);
      const std::u16string name = cursor->ActiveIndexName();
      CloseCursor(cursor);
      ASSERT_FALSE(name.empty()) << "the table opens without its primary key";
      primary = Walk(name, &rows);
    }
    ASSERT_TRUE(std::is_sorted(primary.begin(), primary.end()));
    for (int32_t w = 0; w < kWriters; ++w) {
      TModel actual;
      for (const auto& [id, row] : rows)
        if (id / 1000000 == w + 1) actual[id] = row;
      const TModel acked = ModelAfter(RoundSeed, w, Acked[size_t(w)]);
      const TModel next = ModelAfter(RoundSeed, w, Acked[size_t(w)] + 1);
      if (actual != acked && actual != next)
        ADD_FAILURE() << "writer " << w << " acknowledged " << Acked[size_t(w)]
                      << " commits; the table holds\n"
                      << Describe(actual) << "instead of\n"
                      << Describe(acked);
    }
    std::vector<int32_t> sorted = primary;
    // Row order, then each index: the same rows, each once.
    std::vector<int32_t> scan = byKey;
    std::sort(scan.begin(), scan.end());
    EXPECT_EQ(scan, sorted) << "a scan in row order and the primary key disagree";
    for (const std::u16string index : {u"ByN", u"ByTag"}) {
      std::vector<int32_t> ids = Walk(index);
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids, sorted) << "the index " << U8(index) << " and the primary key disagree";
    }
    const std::vector<std::string> count = Query("SELECT COUNT(*) AS \"c\" FROM \"t\"", u"c");
    ASSERT_EQ(count.size(), 1u);
    EXPECT_EQ(count[0], std::to_string(sorted.size()));
    EXPECT_FALSE(Db().VerifyTable(u"t", false)) << "verification found damage";
    // The table takes changes again.
    Run("INSERT INTO \"t\" VALUES (5, 5, 'after', NULL)");
    Run("UPDATE \"t\" SET \"n\" = 6, \"tag\" = 'again' WHERE \"id\" = 5");
    Run("DELETE FROM \"t\" WHERE \"id\" = 5");
    EXPECT_FALSE(Db().VerifyTable(u"t", false)) << "verification found damage after changes";
  }
};

TEST_F(TwoWritersKill, EveryAcknowledgedCommitIsWholeAfterBothWritersAreKilled) {
  int32_t rounds = kDefaultRounds;
  if (const char* more = std::getenv("ZQB_TWO_WRITERS_KILL_ROUNDS"))
    rounds = std::max(1, std::atoi(more));
  std::mt19937 random(20261218);
  int64_t totalAcked = 0;
  int32_t checked = 0;
  // The new database every round starts from, made once and copied.
  const std::string base = Path("base");
  std::filesystem::create_directories(base);
  OpenRound(base);
  Run(kCreate);
  Run("CREATE INDEX \"ByN\" ON \"t\" (\"n\")");
  Run("CREATE INDEX \"ByTag\" ON \"t\" (\"tag\")");
  CloseRound();
  for (int32_t round = 0; round < rounds; ++round) {
    const uint32_t seed = random();
    SCOPED_TRACE("round " + std::to_string(round) + " seed " + std::to_string(seed));
    const std::string folder = Path("r" + std::to_string(round));
    std::filesystem::copy(base, folder, std::filesystem::copy_options::recursive);

    std::vector<std::unique_ptr<zqbtest::TForkedChild>> children;
    std::vector<std::string> errors;
    for (int32_t w = 0; w < kWriters; ++w) {
      children.push_back(std::make_unique<zqbtest::TForkedChild>());
      errors.push_back(folder + "/writer" + std::to_string(w) + ".txt");
      zqbtest::TForkedChild& child = *children.back();
      const std::string error = errors.back();
      ASSERT_TRUE(child.Start([&child, folder, seed, w, error] {
        return Writer(child, folder, seed, w, error);
      }));
    }
    std::vector<int32_t> acked(kWriters, 0);
    std::vector<bool> failed(kWriters, false);
    // Both write before the first kill.
    for (int32_t w = 0; w < kWriters; ++w) {
      const char answer = children[size_t(w)]->Answer();
      if (answer == 'A') ++acked[size_t(w)];
      else failed[size_t(w)] = true;
    }
    // Reads what a child reported so far without waiting.
    auto drain = [&](int32_t W) {
      for (char answer = children[size_t(W)]->Answer(0); answer != 0;
           answer = children[size_t(W)]->Answer(0)) {
        if (answer == 'A' && !failed[size_t(W)]) ++acked[size_t(W)];
        else if (answer == 'E') failed[size_t(W)] = true;
      }
    };
    const int32_t first = int32_t(random() % kWriters);
    const auto sleep = [&](int32_t Ms) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
      while (std::chrono::steady_clock::now() < until) {
        for (int32_t w = 0; w < kWriters; ++w) drain(w);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    };
    sleep(20 + int32_t(random() % 200));
    EXPECT_TRUE(children[size_t(first)]->Kill()) << "writer " << first << " ended by itself";
    sleep(int32_t(random() % 1500));
    EXPECT_TRUE(children[size_t(1 - first)]->Kill()) << "writer " << 1 - first << " ended by itself";
    for (int32_t w = 0; w < kWriters; ++w) {
      drain(w);
      if (failed[size_t(w)]) {
        std::ifstream in(errors[size_t(w)]);
        std::stringstream text;
        text << in.rdbuf();
        ADD_FAILURE() << "writer " << w << " failed: " << text.str();
      }
      totalAcked += acked[size_t(w)];
    }
    children.clear();
    if (HasFailure()) break;

    OpenRound(folder);
    try {
      CheckRound(seed, acked);
    } catch (const EZQBException& E) {
      ADD_FAILURE() << "the next opener met " << E.ErrorCode() << " " << U8(E.ErrorMsg());
    }
    CloseRound();
    if (HasFailure()) break;
    ++checked;
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::cout << "[ two writers ] " << checked << " rounds, " << totalAcked
            << " acknowledged commits\n";
}

// The window of the rounds above made certain: a writer killed once its
// record is in the journal, before it changed any table file (at the end of
// the append, and after the journal's flush), while the other writer has
// the table open with every header it read still current. The other
// writer's next statements must find the dead writer's commit first: they
// build on it, and the next opener finds both writers' rows.
TEST_F(TwoWritersKill, AWriterKilledWithItsRecordInTheJournalIsFinishedBeforeTheOtherBuildsOnIt) {
#ifdef NDEBUG
  GTEST_SKIP() << "the named points these cases stop at are compiled out of a release build";
#endif
  const uint32_t seed = 7;
  for (const char* point : {"journal:appended", "journal:synced"}) {
    SCOPED_TRACE(point);
    const std::string folder = Path(std::string("p") + (point + 8));
    std::filesystem::create_directories(folder);
    OpenRound(folder);
    Run(kCreate);
    Run("CREATE INDEX \"ByN\" ON \"t\" (\"n\")");
    Run("CREATE INDEX \"ByTag\" ON \"t\" (\"tag\")");
    // Writer 1's first operations, by this process, which keeps the table
    // open.
    auto insert = Prepare("INSERT INTO \"t\" VALUES (?, ?, ?, ?)");
    auto put = [&](const TOperation& Op) {
      TZQBParamValues* p = insert->ParamValues();
      p->Params(0)->SetAsInteger(Op.Id);
      p->Params(1)->SetAsInteger(Op.Row.N);
      p->Params(2)->SetAsString(U16(Op.Row.Tag));
      if (Op.Row.BlobNull) p->Params(3)->SetNull(true);
      else p->Params(3)->SetAsBytes(Op.Row.Blob);
      Run(*insert);
    };
    for (int32_t k = 1; k <= 3; ++k) put(OperationOf(seed, 1, k));
    // Writer 0 commits its first insert and is killed inside the commit.
    zqbtest::TForkedChild child;
    ASSERT_TRUE(child.Start([&] {
      child.CloseInheritedFiles();
      std::unique_ptr<TZQBEngineManager> engine;
      std::unique_ptr<zqbsessiondbtest::TSessionDb> world = OpenWorld(engine, folder, u"WriterA");
      TZQBLocalDatabaseManager& db = *world->Database;
      auto statement = std::make_unique<TZQBLocalStatementManager>(&db);
      statement->Prepare(u"INSERT INTO \"t\" VALUES (?, ?, ?, ?)");
      const TOperation op = OperationOf(seed, 0, 1);
      TZQBParamValues* p = statement->ParamValues();
      p->Params(0)->SetAsInteger(op.Id);
      p->Params(1)->SetAsInteger(op.Row.N);
      p->Params(2)->SetAsString(U16(op.Row.Tag));
      p->Params(3)->SetAsBytes(op.Row.Blob);
      db.StartTransaction({u"t"}, 10000);
      delete statement->Execute();
      zqbkilltest::GChild = &child;
      zqbkilltest::GPoint = point;
      zqbkilltest::GOccurrence = 1;
      zqbkilltest::GSeen = 0;
      SetJournalSyncPointHook(zqbkilltest::StopAt);
      db.Commit(true, false);
      child.Report('D');
      return 0;
    }));
    const char answer = child.Answer();
    ASSERT_EQ(answer, 'S') << "the child answered " << int(answer);
    ASSERT_TRUE(child.Kill());
    // The survivor goes on.
    for (int32_t k = 4; k <= 6; ++k) put(OperationOf(seed, 1, k));
    insert.reset();
    CloseRound();
    // Writer 0's commit stands (its record was whole in the journal), and
    // writer 1's rows are all there.
    OpenRound(folder);
    try {
      CheckRound(seed, {1, 6});
    } catch (const EZQBException& E) {
      ADD_FAILURE() << "the next opener met " << E.ErrorCode() << " " << U8(E.ErrorMsg());
    }
    CloseRound();
  }
}

}  // namespace
