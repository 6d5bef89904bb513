// Another process's committed change is seen on the cursor's next move:
// a cursor that has already read the rows (so they are cached) shows the
// new values of an updated row and steps over a deleted one on its next
// Next or First, in physical and in index order, with and without a filter.
// While nothing changes, moves read no buffer again: the check compares the
// table files' update counters. Every wait on the child is bounded
// (tests/support/zqbforkedchild.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/foundation/zqbconv.h"
#include "engine/local/files/zqbindexmgr.h"
#include "engine/local/files/zqbjournal.h"
#include "engine/local/files/zqbrowfile.h"
#include "engine/local/tables/zqbvirtualtablemgr.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbcursortest;
using zqbtest::TForkedChild;

const std::vector<std::u16string> kNames = {u"Adams", u"Baker", u"Clark", u"Davis", u"Evans"};

// The child's own session of the same folder.
struct TOther {
  explicit TOther(const std::u16string& Folder) : Session(Files, Folder) {
    Session.BuildTables();
    Session.BuildPeople();
    Cursor = Session.Cursor(u"People", true);
  }
  ~TOther() { Cursor.reset(); }
  zqblocktest::TSharedOSFileManager Files;
  TCursorSession Session;
  std::unique_ptr<TZQBLocalCursor> Cursor;
};

// In the child: row 2 renamed "Bishop", row 3 deleted. 0 when both were
// written.
int ChangeRows(TZQBCursor* Cursor) {
  Cursor->First();
  Cursor->Next();
  TRow second(Cursor);
  Cursor->GetCurrentRow(second.get(), false);
  Cursor->GetCurrentRow(second.get(), true);
  if (second[u"ID"]->AsInteger() != 2) return 2;
  second[u"Name"]->SetAsString(u"Bishop");
  if (!Cursor->Update(second.get())) return 3;
  Cursor->Next();
  TRow third(Cursor);
  Cursor->GetCurrentRow(third.get(), false);
  Cursor->GetCurrentRow(third.get(), true);
  if (third[u"ID"]->AsInteger() != 3) return 4;
  if (!Cursor->Delete(third.get())) return 5;
  return 0;
}

// Whether the cursor stands on a row deleted in the table. A walk in
// physical order passes deleted rows with their status (index order and
// filters never reach them).
bool OnDeletedRow(TZQBCursor* Cursor) {
  TRow row(Cursor);
  Cursor->GetCurrentRow(row.get(), false);
  return row->Status() == ZQBRowStatusDeleted;
}

// The names of the live rows, First to EoF.
std::vector<std::u16string> Names(TZQBCursor* Cursor) {
  std::vector<std::u16string> names;
  for (Cursor->First(); !Cursor->EoF() && names.size() < 20; Cursor->Next())
    if (!OnDeletedRow(Cursor)) names.push_back(Current(Cursor, u"Name"));
  return names;
}

struct TChangeCase {
  const char* Label;
  bool Indexed;
  const char16_t* Filter;  // nullptr: none
};

class CursorChanges : public TCursorWorld,
                          public ::testing::WithParamInterface<TChangeCase> {};

TEST_P(CursorChanges, TheOtherProcesssUpdateAndDeleteAreSeenOnTheNextMove) {
  const TChangeCase& c = GetParam();
  {
    auto writer = Session().Cursor(u"People", true);
    for (size_t i = 0; i < kNames.size(); ++i) Add(writer.get(), int32_t(i + 1), kNames[i]);
  }
  auto mine = Session().Cursor(u"People", c.Indexed);
  if (c.Filter != nullptr)
    mine->ActivateFilter(mine->CreateFilter(c.Filter, false, false, false));
  // Every row read once, so every buffer is cached; back on row 1.
  ASSERT_EQ(Names(mine.get()), kNames);
  mine->First();
  ASSERT_EQ(Current(mine.get(), u"Name"), u"Adams");

  const std::u16string folder = Folder.Path();
  TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    TOther other(folder);
    const int result = ChangeRows(other.Cursor.get());
    child.Report(result == 0 ? 'd' : char('0' + result));
    return result;
  }));
  ASSERT_EQ(child.Answer(), 'd');
  ASSERT_EQ(child.Wait(), 0);

  // The next move shows the new row 2; the one after it steps over row 3,
  // or, in physical order without a filter, shows it deleted.
  mine->Next();
  EXPECT_EQ(Current(mine.get(), u"ID"), u"2");
  EXPECT_EQ(Current(mine.get(), u"Name"), u"Bishop");
  EXPECT_FALSE(OnDeletedRow(mine.get()));
  mine->Next();
  if (!c.Indexed && c.Filter == nullptr) {
    EXPECT_EQ(mine->RowNumber(), 3);
    EXPECT_TRUE(OnDeletedRow(mine.get()));
    mine->Next();
  }
  EXPECT_EQ(Current(mine.get(), u"ID"), u"4");
  EXPECT_FALSE(OnDeletedRow(mine.get()));
  EXPECT_EQ(mine->RowCount(), 4);
  EXPECT_EQ(Names(mine.get()),
            (std::vector<std::u16string>{u"Adams", u"Bishop", u"Davis", u"Evans"}));
  // Nothing new: Refresh finds no change the moves had not seen.
  EXPECT_FALSE(mine->Refresh());
}

TEST_P(CursorChanges, AFirstAfterTheOtherProcesssChangeShowsTheTableAsItNowIs) {
  const TChangeCase& c = GetParam();
  {
    auto writer = Session().Cursor(u"People", true);
    for (size_t i = 0; i < kNames.size(); ++i) Add(writer.get(), int32_t(i + 1), kNames[i]);
  }
  auto mine = Session().Cursor(u"People", c.Indexed);
  if (c.Filter != nullptr)
    mine->ActivateFilter(mine->CreateFilter(c.Filter, false, false, false));
  ASSERT_EQ(Names(mine.get()), kNames);  // ends on the last row

  const std::u16string folder = Folder.Path();
  TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    TOther other(folder);
    return ChangeRows(other.Cursor.get());
  }));
  ASSERT_EQ(child.Wait(), 0);

  mine->First();
  EXPECT_EQ(Current(mine.get(), u"Name"), u"Adams");
  mine->Next();
  EXPECT_EQ(Current(mine.get(), u"Name"), u"Bishop");
  mine->Next();
  if (!c.Indexed && c.Filter == nullptr) {
    EXPECT_TRUE(OnDeletedRow(mine.get()));
    mine->Next();
  }
  EXPECT_EQ(Current(mine.get(), u"Name"), u"Davis");
  EXPECT_EQ(mine->RowCount(), 4);
}

INSTANTIATE_TEST_SUITE_P(
    Cursors, CursorChanges,
    ::testing::Values(TChangeCase{"Physical", false, nullptr},
                      TChangeCase{"Indexed", true, nullptr},
                      TChangeCase{"PhysicalFiltered", false, u"\"Name\" <> 'Zeta'"},
                      TChangeCase{"IndexedFiltered", true, u"\"Name\" <> 'Zeta'"}),
    [](const ::testing::TestParamInfo<TChangeCase>& Info) { return std::string(Info.param.Label); });

class CursorUnchanged : public TCursorWorld {};

TEST_F(CursorUnchanged, MovesOverAnUnchangedTableReadNoBufferAgain) {
  {
    auto writer = Session().Cursor(u"People", true);
    for (size_t i = 0; i < kNames.size(); ++i) Add(writer.get(), int32_t(i + 1), kNames[i]);
  }
  for (bool indexed : {false, true}) {
    auto mine = Session().Cursor(u"People", indexed);
    ASSERT_EQ(Names(mine.get()), kNames);
    TZQBVirtualTableManager* manager = mine->TableManager();
    const int64_t rowReads = manager->RowsetManager()->Reads();
    const int64_t indexReads = manager->IndexManager()->Reads();
    for (int pass = 0; pass < 3; ++pass) {
      ASSERT_EQ(Names(mine.get()), kNames);
      for (mine->Last(); !mine->BoF(); mine->Prior()) {
      }
    }
    EXPECT_EQ(manager->RowsetManager()->Reads(), rowReads) << "indexed " << indexed;
    EXPECT_EQ(manager->IndexManager()->Reads(), indexReads) << "indexed " << indexed;
  }
}

// Each of several commits of the other process is seen on the next move,
// also when this process has read the journal for another table first (a
// move over Parent finishes reading it), and after a commit of the other
// process restarted the journal (checkpoint size 1: every commit is followed
// by a checkpoint, which moves the journal's generation).
class CursorJournalChanges : public TCursorWorld,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(CursorJournalChanges, EveryCommitOfTheOtherProcessIsSeenOnTheNextMove) {
  const bool indexed = GetParam();
  {
    auto writer = Session().Cursor(u"People", true);
    for (size_t i = 0; i < kNames.size(); ++i) Add(writer.get(), int32_t(i + 1), kNames[i]);
    auto parents = Session().Cursor(u"Parent", false);
    Add(parents.get(), 1, u"Root");
  }
  auto mine = Session().Cursor(u"People", indexed);
  auto parents = Session().Cursor(u"Parent", false);
  ASSERT_EQ(Names(mine.get()), kNames);
  parents->First();
  mine->First();

  // Round r: the child renames row 2 "Round<r>"; from round 2 on every commit
  // of the child checkpoints its journal.
  constexpr int kRounds = 4;
  const std::u16string folder = Folder.Path();
  TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    TOther other(folder);
    TZQBCursor* cursor = other.Cursor.get();
    for (int r = 1; r <= kRounds; ++r) {
      if (child.Listen() != 'g') return 1;
      if (r == 2) other.Cursor->TableManager()->RowsetManager()->Journal()->SetCheckpointSize(1);
      cursor->First();
      cursor->Next();
      TRow row(cursor);
      cursor->GetCurrentRow(row.get(), true);
      if (row[u"ID"]->AsInteger() != 2) return 2;
      row[u"Name"]->SetAsString(u"Round" + std::u16string(1, char16_t(u'0' + r)));
      if (!cursor->Update(row.get())) return 3;
      child.Report('d');
    }
    return 0;
  }));
  for (int r = 1; r <= kRounds; ++r) {
    const std::u16string name = u"Round" + std::u16string(1, char16_t(u'0' + r));
    ASSERT_TRUE(child.Tell('g'));
    ASSERT_EQ(child.Answer(), 'd') << "round " << r;
    // Even rounds: this process reads the journal for Parent first.
    if (r % 2 == 0) {
      parents->First();
      EXPECT_EQ(Current(parents.get(), u"Name"), u"Root");
    }
    // Row 1 stays; the next move stands on the renamed row 2.
    mine->First();
    EXPECT_EQ(Current(mine.get(), u"ID"), u"1") << "round " << r;
    mine->Next();
    EXPECT_EQ(Current(mine.get(), u"Name"), name) << "round " << r;
    // Nothing new after that: moves and Refresh see no further change.
    mine->Next();
    EXPECT_EQ(Current(mine.get(), u"ID"), u"3") << "round " << r;
    EXPECT_FALSE(mine->Refresh()) << "round " << r;
  }
  ASSERT_EQ(child.Wait(), 0);
}

INSTANTIATE_TEST_SUITE_P(Cursors, CursorJournalChanges, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) {
                           return std::string(Info.param ? "Indexed" : "Physical");
                         });

// ---- A filtered walk past the cache ------------------------------------------------------
//
// A filtered walk in row order over a table larger than its cache reads its
// rows past the cache, a run at a time, after its first rows. A change
// between two steps, to rows of the run already read, is seen on the next
// steps: by another cursor of this session, another session of this
// process and another process.

constexpr int32_t kWalkRows = 1500;
constexpr int32_t kWalkSkipped = 1000;  // the filter leaves this row out

std::u16string WalkName(int32_t ID) { return u"N" + IntToString(ID); }

// Through Cursor (any order): rows 302 and 310 renamed, row 320 deleted. 0
// when all three were written.
int ChangeWalkedRows(TZQBCursor* Cursor) {
  int done = 0;
  for (Cursor->First(); !Cursor->EoF() && done < 3; Cursor->Next()) {
    TRow row(Cursor);
    Cursor->GetCurrentRow(row.get(), true);
    const int32_t id = int32_t(row[u"ID"]->AsInteger());
    if (id == 302 || id == 310) {
      row[u"Name"]->SetAsString(u"Changed" + IntToString(id));
      if (!Cursor->Update(row.get())) return 1;
      ++done;
    } else if (id == 320) {
      if (!Cursor->Delete(row.get())) return 2;
      ++done;
    }
  }
  return done == 3 ? 0 : 3;
}

enum class TWalkWriter { Cursor, Session, Process };

class CursorWalkPastCache : public TCursorWorld,
                            public ::testing::WithParamInterface<TWalkWriter> {};

TEST_P(CursorWalkPastCache, ChangesBetweenStepsAreSeenOnTheNextSteps) {
  {
    auto writer = Session().Cursor(u"People", true);
    for (int32_t id = 1; id <= kWalkRows; ++id) Add(writer.get(), id, WalkName(id));
  }
  auto mine = Session().Cursor(u"People", false);
  TZQBRowsetManager* rows = mine->TableManager()->RowsetManager();
  ASSERT_LT(rows->MaxBufferCount() + rows->MaxReadAheadBufferCount(), kWalkRows);
  mine->ActivateFilter(mine->CreateFilter(
      u"\"ID\" <> " + IntToString(kWalkSkipped), false, false, false));
  // On row 300, well past the walk's first rows: those after them were not
  // placed in the cache.
  mine->First();
  while (!mine->EoF() && Current(mine.get(), u"ID") != u"300") mine->Next();
  ASSERT_EQ(Current(mine.get(), u"ID"), u"300");
  EXPECT_EQ(rows->FindCachedBuffer(299), nullptr);

  switch (GetParam()) {
    case TWalkWriter::Cursor: {
      auto writer = Session().Cursor(u"People", true);
      ASSERT_EQ(ChangeWalkedRows(writer.get()), 0);
      break;
    }
    case TWalkWriter::Session: {
      auto writer = AddSession().Cursor(u"People", true);
      ASSERT_EQ(ChangeWalkedRows(writer.get()), 0);
      break;
    }
    case TWalkWriter::Process: {
      const std::u16string folder = Folder.Path();
      TForkedChild child;
      ASSERT_TRUE(child.Start([&]() -> int {
        child.CloseInheritedFiles();
        TOther other(folder);
        const int result = ChangeWalkedRows(other.Cursor.get());
        child.Report(result == 0 ? 'd' : char('0' + result));
        return result;
      }));
      ASSERT_EQ(child.Answer(), 'd');
      ASSERT_EQ(child.Wait(), 0);
      break;
    }
  }

  // The rest of the walk: the new names, the deleted row gone, the filter
  // still in force.
  std::vector<std::u16string> seen;
  for (mine->Next(); !mine->EoF() && seen.size() < size_t(kWalkRows); mine->Next())
    seen.push_back(Current(mine.get(), u"Name"));
  std::vector<std::u16string> expected;
  for (int32_t id = 301; id <= kWalkRows; ++id) {
    if (id == kWalkSkipped || id == 320) continue;
    expected.push_back(id == 302 || id == 310 ? u"Changed" + IntToString(id) : WalkName(id));
  }
  EXPECT_EQ(seen, expected);
}

// The walk's row taken from its run read past the cache reaches every
// reader as the row: read alone, again after a step back and forth, after a
// Refresh that finds the row again (another row changed meanwhile), and
// when the walking cursor itself changes it (the edit starts from the
// navigator's copy of the row).
class CursorWalkPastCacheRows : public TCursorWorld {};

TEST_F(CursorWalkPastCacheRows, EveryReaderOfTheCurrentRowGetsItsBytes) {
  {
    auto writer = Session().Cursor(u"People", true);
    for (int32_t id = 1; id <= kWalkRows; ++id) Add(writer.get(), id, WalkName(id));
  }
  auto mine = Session().Cursor(u"People", false);
  auto other = Session().Cursor(u"People", true);
  TZQBRowsetManager* rows = mine->TableManager()->RowsetManager();
  ASSERT_LT(rows->MaxBufferCount() + rows->MaxReadAheadBufferCount(), kWalkRows);
  mine->ActivateFilter(mine->CreateFilter(
      u"\"ID\" <> " + IntToString(kWalkSkipped), false, false, false));
  auto read = [&](int32_t& ID, std::u16string& Name) {
    TRow row(mine.get());
    mine->GetCurrentRow(row.get(), false);
    ID = int32_t(row[u"ID"]->AsInteger());
    Name = row[u"Name"]->AsString();
  };
  std::vector<std::u16string> seen;
  std::vector<std::u16string> expected;
  std::vector<int32_t> renamed;  // by the other cursor, ahead of the walk
  mine->First();
  for (; !mine->EoF() && seen.size() < size_t(kWalkRows); mine->Next()) {
    int32_t id = 0;
    std::u16string name;
    read(id, name);
    ASSERT_GT(id, 0);
    std::u16string want = WalkName(id);
    if (std::find(renamed.begin(), renamed.end(), id) != renamed.end())
      want = u"Ahead" + IntToString(id);
    ASSERT_EQ(name, want) << "row " << id;
    if (id % 97 == 5) {
      mine->Prior();
      mine->Next();
      read(id, name);
      ASSERT_EQ(name, want) << "back and forth on row " << id;
    }
    if (id % 89 == 7 && id + 300 <= kWalkRows && id + 300 != kWalkSkipped) {
      other->First();
      other->SetRowNumber(id + 300);
      TRow row(other.get());
      other->GetCurrentRow(row.get(), true);
      ASSERT_EQ(row[u"ID"]->AsInteger(), id + 300);
      row[u"Name"]->SetAsString(u"Ahead" + IntToString(id + 300));
      ASSERT_TRUE(other->Update(row.get()));
      renamed.push_back(id + 300);
      EXPECT_TRUE(mine->Refresh()) << "row " << id;
      read(id, name);
      ASSERT_EQ(name, want) << "refreshed on row " << id;
    }
    if (id % 83 == 11) {
      TRow row(mine.get());
      mine->GetCurrentRow(row.get(), true);
      ASSERT_EQ(row[u"ID"]->AsInteger(), id);
      ASSERT_EQ(row[u"Name"]->AsString(), want);
      want = u"Edited" + IntToString(id);
      row[u"Name"]->SetAsString(want);
      ASSERT_TRUE(mine->Update(row.get()));
      read(id, name);
      ASSERT_EQ(name, want) << "edited row " << id;
    }
    seen.push_back(name);
    expected.push_back(want);
  }
  EXPECT_EQ(seen.size(), size_t(kWalkRows - 1));
  EXPECT_EQ(seen, expected);
  // The edits are stored: a walk of another cursor reads them.
  std::vector<std::u16string> stored;
  auto check = Session().Cursor(u"People", false);
  for (check->First(); !check->EoF(); check->Next()) stored.push_back(Current(check.get(), u"Name"));
  stored.erase(stored.begin() + (kWalkSkipped - 1));
  EXPECT_EQ(stored, expected);
}

INSTANTIATE_TEST_SUITE_P(Cursors, CursorWalkPastCache,
                         ::testing::Values(TWalkWriter::Cursor, TWalkWriter::Session,
                                           TWalkWriter::Process),
                         [](const ::testing::TestParamInfo<TWalkWriter>& Info) {
                           switch (Info.param) {
                             case TWalkWriter::Cursor: return std::string("OwnCursor");
                             case TWalkWriter::Session: return std::string("OtherSession");
                             case TWalkWriter::Process: return std::string("OtherProcess");
                           }
                           return std::string();
                         });

}  // namespace
