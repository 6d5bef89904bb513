// Kill harness of the journal: a child process runs the workload of
// zqbjournaltest.h (inserts, updates, deletes, BLOBs, index page splits,
// commits over two tables) on operating-system files and reports each
// acknowledged commit on its pipe; the parent kills it with SIGKILL at
// random times and at the named sync points of a commit, then opens the
// files: every acknowledged commit is there, none in part, no repair is
// asked, both indexes match the rows and every file verifies. Half the
// rounds restart the journal every few commits, so that commits write over
// the space of earlier generations. Also two
// writer processes, one killed in the middle of its commit, and a third
// that finishes it before its first read while the survivor sees the same
// rows. A bounded run goes with every test run; ZQB_JOURNAL_KILL_SECONDS
// asks for a longer one.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/local/files/zqbjournal.h"
#include "tests/engine/local/files/zqbjournaltest.h"
#include "tests/support/zqbforkedchild.h"

using namespace zqbjournaltest;
using zqblocaltest::TScratchFolder;
using zqblocaltest::TSharedOSFileManager;
using zqblocaltest::U8;

namespace {

// The child's stop: at the named point of its Commit-th commit it reports
// 'S' and waits to be killed.
zqbtest::TForkedChild* GChild = nullptr;
std::string GStopPoint;
int32_t GCommit = 0;
int32_t GStopCommit = 0;
void StopHook(const char* Name) {
  if (GChild && GCommit >= GStopCommit && GStopPoint == Name) {
    GChild->Report('S');
    GChild->Hold();
  }
}

// The acknowledgements a dead child sent that were not read yet: a commit
// acknowledged just before the kill is one the files must hold.
int32_t UnreadAcknowledgements(zqbtest::TForkedChild& Child) {
  int32_t acked = 0;
  for (char answer = Child.Answer(0); answer == 'A'; answer = Child.Answer(0)) ++acked;
  return acked;
}

std::string Describe(const TModelTable& Table) {
  std::ostringstream out;
  for (const auto& [key, row] : Table) out << key << "=" << U8(row.Text) << "/" << row.BlobSize << "\n";
  return out.str();
}

class JournalKillTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Path = Folder.Path() + u"/";
    TSharedOSFileManager files;
    TJournalTable t1(files, Settings, Path, u"T1", true);
    TJournalTable t2(files, Settings, Path, u"T2", true);
  }

  // One round: a child runs commits from Done + 1 on, and is killed at a
  // random time (Point empty) or at Point of its StopAt-th commit. Returns
  // the commits it acknowledged.
  // SmallJournal: the child checkpoints every few commits, so that its
  // commits write over the space of earlier generations.
  int32_t Round(int32_t Done, const std::string& Point, int32_t StopAt, int32_t DelayMs,
                bool Durable, bool SmallJournal = false) {
    zqbtest::TForkedChild child;
    const bool started = child.Start([&] {
      child.CloseInheritedFiles();
      GChild = &child;
      GStopPoint = Point;
      GStopCommit = StopAt;
      SetJournalSyncPointHook(StopHook);
      TSharedOSFileManager files;
      TJournalTable t1(files, Settings, Path, u"T1", false);
      TJournalTable t2(files, Settings, Path, u"T2", false);
      if (SmallJournal) t1.Rows->Journal()->SetCheckpointSize(16384);
      TModel model = ModelAfter(Done, 2);
      for (int32_t k = Done + 1; k < Done + 100000; ++k) {
        GCommit = k;
        RunCommit(k, model, {&t1, &t2}, Durable);
        child.Report('A');
      }
      return 0;
    });
    EXPECT_TRUE(started);
    int32_t acked = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(DelayMs);
    for (;;) {
      int wait = zqbtest::kChildWait;
      if (Point.empty()) {
        wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(
                       deadline - std::chrono::steady_clock::now())
                       .count());
        if (wait <= 0) break;
      }
      const char answer = child.Answer(wait);
      if (answer == 'A') {
        ++acked;
        continue;
      }
      if (answer == 'S') break;
      if (!Point.empty()) ADD_FAILURE() << "the child neither stopped nor acknowledged";
      break;
    }
    // Acknowledgements still in the pipe count too.
    EXPECT_TRUE(child.Kill());
    return acked + UnreadAcknowledgements(child);
  }

  // Opens the files as a new process would and checks them against the
  // models of Done and Done + 1 commits; returns the commits they hold.
  int32_t Check(int32_t Done, bool MustHoldNext) {
    TSharedOSFileManager files;
    TJournalTable t1(files, Settings, Path, u"T1", false);
    TJournalTable t2(files, Settings, Path, u"T2", false);
    const TModelTable s1 = t1.Read(), s2 = t2.Read();
    const TModel before = ModelAfter(Done, 2), after = ModelAfter(Done + 1, 2);
    if (s1 == after[0] && s2 == after[1]) return Done + 1;
    EXPECT_FALSE(MustHoldNext) << "commit " << Done + 1 << " was lost";
    EXPECT_EQ(Describe(s1), Describe(before[0]));
    EXPECT_EQ(Describe(s2), Describe(before[1]));
    return Done;
  }

  // A writer commits the workload from commit 1 over both tables and is
  // killed at Point of its Commit-th commit, the earlier ones acknowledged.
  void KillWriterAt(const std::string& Point, int32_t Commit, bool Durable) {
    zqbtest::TForkedChild w;
    ASSERT_TRUE(w.Start([&] {
      w.CloseInheritedFiles();
      GChild = &w;
      GStopPoint = Point;
      GStopCommit = Commit;
      SetJournalSyncPointHook(StopHook);
      TSharedOSFileManager files;
      TJournalTable t1(files, Settings, Path, u"T1", false);
      TJournalTable t2(files, Settings, Path, u"T2", false);
      TModel model(2);
      for (int32_t k = 1; k <= Commit; ++k) {
        GCommit = k;
        RunCommit(k, model, {&t1, &t2}, Durable);
        w.Report('A');
      }
      return 1;
    }));
    for (int32_t k = 1; k < Commit; ++k) ASSERT_EQ(w.Answer(), 'A');
    ASSERT_EQ(w.Answer(), 'S');
    ASSERT_TRUE(w.Kill());
  }

  TScratchFolder Folder;
  std::u16string Path;
  TZQBEngineManagerSettings Settings;
};

// Three users, as three processes would be (each file manager opens the
// journal on its own): A takes the first writer slot and B the second; A
// leaves, and C takes the first slot again while B lives. Only a first user
// (no slot held by another) replays every record and restarts the journal,
// so C leaves B's records and the generation as they are.
TEST_F(JournalKillTest, AUserTakingAFreedFirstSlotStillSeesTheUsersOfTheOtherSlots) {
  const std::string journal = U8(Path) + "ZQBDatabase.ZQBJnl";
  auto generation = [&] {
    std::ifstream in(journal, std::ios::binary);
    char header[ZQBJournalHeaderSize] = {};
    in.read(header, ZQBJournalHeaderSize);
    int32_t value = 0;
    std::memcpy(&value, header + 44, 4);
    return value;
  };
  TSharedOSFileManager filesA, filesB, filesC;
  TModel model(1);
  auto a = std::make_unique<TJournalTable>(filesA, Settings, Path, u"T1", false);
  auto b = std::make_unique<TJournalTable>(filesB, Settings, Path, u"T1", false);
  RunCommit(1, model, {b.get()});
  a.reset();
  const int32_t before = generation();
  const auto size = std::filesystem::file_size(journal);
  ASSERT_GT(size, uintmax_t(ZQBJournalHeaderSize));
  auto c = std::make_unique<TJournalTable>(filesC, Settings, Path, u"T1", false);
  EXPECT_EQ(generation(), before);
  EXPECT_EQ(std::filesystem::file_size(journal), size);
  EXPECT_EQ(Describe(c->Read()), Describe(model[0]));
  c.reset();
  b.reset();
  // The last user to leave restarts it; the rows stay.
  TSharedOSFileManager filesD;
  TJournalTable d(filesD, Settings, Path, u"T1", false);
  EXPECT_NE(generation(), before);
  EXPECT_EQ(Describe(d.Read()), Describe(model[0]));
}

TEST_F(JournalKillTest, EveryAcknowledgedCommitSurvivesAKillAndNoneIsPartial) {
  const char* seconds = std::getenv("ZQB_JOURNAL_KILL_SECONDS");
  const int32_t budgetMs = seconds ? std::atoi(seconds) * 1000 : 2500;
  std::mt19937 random(20261216);
  const char* points[] = {"journal:appended",      "journal:synced",   "journal:between-files",
                          "journal:between-tables", "journal:in-place", "journal:done"};
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(budgetMs);
  int32_t done = 0;
  int32_t rounds = 0;
  while (rounds < 8 || std::chrono::steady_clock::now() < end) {
    const bool named = rounds % 2 == 1;
    bool durable = rounds % 3 != 2;
    bool small = rounds % 4 >= 2;
    std::string point;
    int32_t stopAt = 0;
    if (named) {
      // The points go round in cycles of six named rounds; the cycle sets
      // the durability and, with the point, the journal size, so that every
      // point meets a commit with and without a flush of the journal, with
      // and without restarts.
      const int32_t cycle = rounds / 12;
      durable = cycle % 2 == 0;
      small = (cycle + cycle / 2 + rounds / 2) % 2 == 1;
      point = points[(rounds / 2) % 6];
      if (point == "journal:synced" && !durable) point = "journal:in-place";
      // Between two tables only in a commit over both (every fourth).
      stopAt = done + 1 + int32_t(random() % 6);
      if (point == "journal:between-tables") stopAt = (stopAt + 3) / 4 * 4;
    }
    SCOPED_TRACE("round " + std::to_string(rounds) + " " + point + (durable ? " durable" : "") +
                 (small ? " small journal" : ""));
    const int32_t acked = Round(done, point, stopAt, 5 + int32_t(random() % 60), durable, small);
    const int32_t held = Check(done + acked, named);
    if (HasFailure()) break;
    done = held;
    ++rounds;
    if (rounds > 10000) break;
  }
  EXPECT_GT(done, 8);
}

// The acknowledgements a writer sent before it died that the parent had not
// read yet count: the files hold those commits and are checked against them.
TEST_F(JournalKillTest, AcknowledgementsNotYetReadWhenTheWriterDiesAreCounted) {
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    child.CloseInheritedFiles();
    TSharedOSFileManager files;
    TJournalTable t1(files, Settings, Path, u"T1", false);
    TJournalTable t2(files, Settings, Path, u"T2", false);
    TModel model(2);
    for (int32_t k = 1; k <= 5; ++k) {
      RunCommit(k, model, {&t1, &t2}, false);
      child.Report('A');
    }
    // Dies with its acknowledgements unread, as a kill at a random time can
    // find it.
    raise(SIGKILL);
    return 1;
  }));
  // Reaped without a read of its pipe (-1: it died of the signal).
  EXPECT_EQ(child.Wait(), -1);
  EXPECT_EQ(UnreadAcknowledgements(child), 5);
  EXPECT_EQ(Check(5, false), 5);
}

// A commit over both tables that asks no durability, its writer killed
// between the tables (T1 written in place, T2 only marked Writing): a new
// reader that opens and reads T1 first finds the commit whole in both.
TEST_F(JournalKillTest, ANonDurableCommitKilledBetweenItsTablesIsWholeForANewReaderOfT1First) {
  ASSERT_NO_FATAL_FAILURE(KillWriterAt("journal:between-tables", 8, false));
  const TModel after = ModelAfter(8, 2);
  TSharedOSFileManager files;
  TJournalTable t1(files, Settings, Path, u"T1", false);
  EXPECT_EQ(Describe(t1.Read()), Describe(after[0]));
  TJournalTable t2(files, Settings, Path, u"T2", false);
  EXPECT_EQ(Describe(t2.Read()), Describe(after[1]));
}

// The same commit seen by a reader that had both tables open before the
// writer started: its next look at T1 finishes the dead writer's record in
// both tables, and a new reader of T2 first sees the same.
TEST_F(JournalKillTest, ANonDurableCommitKilledBetweenItsTablesIsWholeForAReaderThatHadThemOpen) {
  TSharedOSFileManager files;
  TJournalTable r1(files, Settings, Path, u"T1", false);
  TJournalTable r2(files, Settings, Path, u"T2", false);
  ASSERT_NO_FATAL_FAILURE(KillWriterAt("journal:between-tables", 8, false));
  const TModel after = ModelAfter(8, 2);
  for (TZQBTableFileManager* f : r1.Table.Files) f->CheckForChanges();
  EXPECT_EQ(r1.Rows->Journal()->Recovered(), 1);
  EXPECT_EQ(Describe(r1.Read()), Describe(after[0]));
  for (TZQBTableFileManager* f : r2.Table.Files) f->CheckForChanges();
  EXPECT_EQ(Describe(r2.Read()), Describe(after[1]));
  TSharedOSFileManager fresh;
  TJournalTable n2(fresh, Settings, Path, u"T2", false);
  EXPECT_EQ(Describe(n2.Read()), Describe(after[1]));
  TJournalTable n1(fresh, Settings, Path, u"T1", false);
  EXPECT_EQ(Describe(n1.Read()), Describe(after[0]));
}

// A reader's mark of the journal, taken before a writer died with its
// record in the journal and nothing written in place: once a third process
// finishes that record, the mark no longer answers "unchanged", and the
// reader's next look finds the commit.
TEST_F(JournalKillTest, AMarkTakenBeforeAKilledWritersRecordIsStaleOnceAThirdProcessFinishesIt) {
  TSharedOSFileManager files;
  TJournalTable r1(files, Settings, Path, u"T1", false);
  TZQBJournal* journal = r1.Rows->Journal();
  ASSERT_NE(journal, nullptr);
  TZQBJournalMark mark;
  ASSERT_TRUE(journal->ChangeMark(mark));
  ASSERT_TRUE(journal->UnchangedSince(mark));
  ASSERT_NO_FATAL_FAILURE(KillWriterAt("journal:synced", 1, true));
  zqbtest::TForkedChild third;
  ASSERT_TRUE(third.Start([&] {
    third.CloseInheritedFiles();
    TSharedOSFileManager own;
    TJournalTable t1(own, Settings, Path, u"T1", false);
    return t1.Rows->Journal()->Recovered() == 1 ? 0 : 1;
  }));
  EXPECT_EQ(third.Wait(), 0);
  EXPECT_FALSE(journal->UnchangedSince(mark));
  for (TZQBTableFileManager* f : r1.Table.Files) f->CheckForChanges();
  EXPECT_EQ(Describe(r1.Read()), Describe(ModelAfter(1, 2)[0]));
}

// A mark answers "unchanged" without the journal's mutex while nobody of
// the process entered the journal since: any entry of the process (a
// commit, a recovery look that takes the lock byte) ends that answer before
// it changes anything, an entry that changed nothing gives it back, a
// commit of this process's other session or of another process ends it,
// and so does a commit still running, asked from inside it and from
// another thread.
std::function<void(const char*)> GMarkProbe;
void MarkProbeHook(const char* Name) {
  if (GMarkProbe) GMarkProbe(Name);
}

TEST_F(JournalKillTest, AMarkAnswersUnchangedOnlyUntilAnyCommitOfAnyProcessOrSessionStarts) {
  TSharedOSFileManager files;
  TJournalTable r1(files, Settings, Path, u"T1", false);
  TJournalTable w2(files, Settings, Path, u"T2", false);
  TZQBJournal* journal = r1.Rows->Journal();
  ASSERT_NE(journal, nullptr);
  ASSERT_EQ(w2.Rows->Journal(), journal);
  TZQBJournalMark mark;
  ASSERT_TRUE(journal->ChangeMark(mark));
  EXPECT_TRUE(journal->UnchangedSince(mark));
  EXPECT_TRUE(journal->UnchangedSince(mark));
  // An entry that finds nothing to do leaves the view as it was.
  journal->AwaitWriter(nullptr);
  EXPECT_TRUE(journal->UnchangedSince(mark));
  EXPECT_TRUE(journal->UnchangedSince(mark));
  // The other session's commit, asked about at each of its points, from its
  // own thread and from another: never "unchanged" once it started.
  std::vector<std::string> asked;
  GMarkProbe = [&](const char* Name) {
    asked.push_back(Name);
    EXPECT_FALSE(journal->UnchangedSince(mark)) << Name;
    bool other = true;
    std::thread([&] { other = journal->UnchangedSince(mark); }).join();
    EXPECT_FALSE(other) << Name;
  };
  SetJournalSyncPointHook(MarkProbeHook);
  w2.Insert(1, u"one", 0);
  TZQBJournal::CommitFiles(w2.FilesOf(), false);
  SetJournalSyncPointHook(nullptr);
  GMarkProbe = nullptr;
  EXPECT_GE(asked.size(), 3u);
  EXPECT_FALSE(journal->UnchangedSince(mark));
  EXPECT_FALSE(journal->UnchangedSince(mark));
  // A new mark answers again, until another process commits.
  TZQBJournalMark next;
  ASSERT_TRUE(journal->ChangeMark(next));
  EXPECT_TRUE(journal->UnchangedSince(next));
  zqbtest::TForkedChild writer;
  ASSERT_TRUE(writer.Start([&] {
    writer.CloseInheritedFiles();
    TSharedOSFileManager own;
    TJournalTable t2(own, Settings, Path, u"T2", false);
    t2.Insert(2, u"two", 0);
    TZQBJournal::CommitFiles(t2.FilesOf(), false);
    return 0;
  }));
  EXPECT_EQ(writer.Wait(), 0);
  EXPECT_FALSE(journal->UnchangedSince(next));
  EXPECT_FALSE(journal->UnchangedSince(next));
  // The look a reader takes before its headers brings the view up to date;
  // its mark then answers, the older ones never again.
  journal->CheckRecovery(nullptr);
  TZQBJournalMark last;
  ASSERT_TRUE(journal->ChangeMark(last));
  EXPECT_TRUE(journal->UnchangedSince(last));
  EXPECT_FALSE(journal->UnchangedSince(next));
  EXPECT_FALSE(journal->UnchangedSince(mark));
  for (TZQBTableFileManager* f : w2.Table.Files) f->CheckForChanges();
  EXPECT_EQ(w2.Read().size(), 2u);
}

// A user that committed before keeps its view of the journal: its next
// commit, under the lock byte, takes the moved commit count in the mapped
// header for another process's record past that view. A writer killed with
// its durable record whole and nothing written in place leaves exactly
// that; the survivor's commit into another table finishes the record before
// it appends its own after it, and both commits are in the files.
TEST_F(JournalKillTest, ACommitAfterAnotherProcesssRecordFinishesItFirstAndAppendsAfterIt) {
  TSharedOSFileManager files;
  TJournalTable r2(files, Settings, Path, u"T2", false);
  TZQBJournal* journal = r2.Rows->Journal();
  ASSERT_NE(journal, nullptr);
  TModel own(1);
  RunCommit(1, own, {&r2}, true);  // the survivor's view: its own commit
  ASSERT_EQ(journal->Recovered(), 0);
  ASSERT_NO_FATAL_FAILURE(KillWriterAt("journal:synced", 1, true));
  RunCommit(2, own, {&r2}, true);
  EXPECT_EQ(journal->Recovered(), 1);
  RunCommit(3, own, {&r2}, true);
  EXPECT_EQ(journal->Recovered(), 1);
  // A new user finds every record done (nothing to finish) and both tables
  // as the commits left them.
  TSharedOSFileManager fresh;
  TJournalTable n1(fresh, Settings, Path, u"T1", false);
  EXPECT_EQ(n1.Rows->Journal()->Recovered(), 0);
  EXPECT_EQ(Describe(n1.Read()), Describe(ModelAfter(1, 2)[0]));
  TJournalTable n2(fresh, Settings, Path, u"T2", false);
  EXPECT_EQ(Describe(n2.Read()), Describe(own[0]));
}

TEST_F(JournalKillTest, AThirdProcessFinishesTheCommitOfAKilledWriterAndTheSurvivorSeesTheSame) {
  const std::u16string observed = Path + u"observed.txt";
  // Writer A commits into T1 and is stopped inside a commit, after its
  // record, between its files; writer B commits into T2 meanwhile.
  zqbtest::TForkedChild a, b;
  ASSERT_TRUE(a.Start([&] {
    a.CloseInheritedFiles();
    GChild = &a;
    GStopPoint = "journal:between-files";
    GStopCommit = 6;
    SetJournalSyncPointHook(StopHook);
    TSharedOSFileManager files;
    TJournalTable t1(files, Settings, Path, u"T1", false);
    TModel model(1);
    for (int32_t k = 1; k <= 6; ++k) {
      // The sixth commit waits for the parent's word, so that B's commits
      // are all in before A stops inside the journal's lock.
      if (k == 6 && a.Listen() != 'G') return 1;
      GCommit = k;
      RunCommit(k, model, {&t1}, false);
      a.Report('A');
    }
    return 0;
  }));
  ASSERT_TRUE(b.Start([&] {
    b.CloseInheritedFiles();
    TSharedOSFileManager files;
    TJournalTable t2(files, Settings, Path, u"T2", false);
    TModel model(1);
    for (int32_t k = 1; k <= 5; ++k) {
      RunCommit(k, model, {&t2}, true);
      b.Report('B');
    }
    // After the parent's word: B reads T1 as it finds it and writes it down.
    if (b.Listen() != 'R') return 1;
    TJournalTable t1(files, Settings, Path, u"T1", false);
    std::ofstream out(U8(observed));
    out << Describe(t1.Read());
    out.close();
    b.Report('D');
    return 0;
  }));
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(a.Answer(), 'A');
  for (int32_t i = 0; i < 5; ++i) ASSERT_EQ(b.Answer(), 'B');
  ASSERT_TRUE(a.Tell('G'));
  ASSERT_EQ(a.Answer(), 'S');  // inside the sixth commit, its record written
  ASSERT_TRUE(a.Kill());
  // The third opens the tables: it finishes A's commit before it reads.
  {
    TSharedOSFileManager files;
    TJournalTable t1(files, Settings, Path, u"T1", false);
    EXPECT_EQ(t1.Rows->Journal()->Recovered(), 1);
    TModel model = ModelAfter(6, 1);
    const TModelTable rows = t1.Read();
    EXPECT_EQ(rows, model[0]);
    TJournalTable t2(files, Settings, Path, u"T2", false);
    EXPECT_EQ(t2.Read(), ModelAfter(5, 1)[0]);
    ASSERT_TRUE(b.Tell('R'));
    ASSERT_EQ(b.Answer(), 'D');
    EXPECT_EQ(b.Wait(), 0);
    std::ifstream in(U8(observed));
    std::stringstream seen;
    seen << in.rdbuf();
    EXPECT_EQ(seen.str(), Describe(rows));
  }
}

// A user whose scan ended far from the header, at its own done mark, keeps
// no journal state a restart by another user could leave standing: after the
// other restarts the journal and dies with a record below that scan end, the
// first finishes the record before it reads the header again.
TEST_F(JournalKillTest, AfterAnotherUserRestartsTheJournalADeadWritersRecordIsStillFinished) {
  TSharedOSFileManager files;
  TJournalTable t1(files, Settings, Path, u"T1", false);
  TModel model(1);
  int32_t k = 1;
  for (; k <= 12; ++k) RunCommit(k, model, {&t1}, false);
  const std::string journal = U8(Path + Settings.CatalogName() + u".ZQBJnl");
  ASSERT_GT(std::filesystem::file_size(journal), 9000u);
  // The writer restarts the journal, then is stopped in its next commit
  // once the record is in, before any table file is touched.
  zqbtest::TForkedChild w;
  ASSERT_TRUE(w.Start([&] {
    w.CloseInheritedFiles();
    GChild = &w;
    GStopPoint = "journal:appended";
    GStopCommit = k;
    SetJournalSyncPointHook(StopHook);
    TSharedOSFileManager other;
    TJournalTable t(other, Settings, Path, u"T1", false);
    t.Rows->Journal()->CheckpointNow();
    TModel m = model;
    GCommit = k;
    RunCommit(k, m, {&t}, false);
    return 1;
  }));
  ASSERT_EQ(w.Answer(), 'S');
  ASSERT_TRUE(w.Kill());
  for (TZQBTableFileManager* f : t1.Table.Files) f->CheckForChanges();
  EXPECT_EQ(t1.Rows->Journal()->Recovered(), 1);
  EXPECT_EQ(t1.Read(), ModelAfter(k, 1)[0]);
}

}  // namespace
