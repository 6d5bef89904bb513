// Row locks and row changes between two processes, each with its own
// session and cursor on the People table: under the pessimistic protocol an
// edit holds the row until its Update or Cancel, and the other's
// GetCurrentRow(LockIt True) is 1005 meanwhile; under the optimistic one the
// write checks the row, so a changed row is 1008 with DetectRowChanges and
// is overwritten without it, and a deleted row is 1007 either way; the
// other's change is seen at the next edit and after Refresh. Every wait is bounded
// (tests/support/zqbforkedchild.h).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/foundation/zqberror.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbcursortest;
using zqbtest::TForkedChild;

// The engine error code Body raises, 0 when it completes, -1 for another
// exception.
int32_t CodeOf(const std::function<void()>& Body) {
  try {
    Body();
    return 0;
  } catch (const EZQBException& E) {
    return E.ErrorCode();
  } catch (...) {
    return -1;
  }
}

// One byte for a code, so that the child can report it.
char CodeByte(int32_t Code) {
  switch (Code) {
    case 0: return '0';
    case 1005: return '5';
    case 1007: return '7';
    case 1008: return '8';
    default: return 'x';
  }
}

class CursorLocks : public TCursorWorld {
 protected:
  // The child's session of the same folder and its cursor on People.
  struct TOther {
    explicit TOther(const std::u16string& Folder, TZQBRowLockProtocol Protocol, bool Detect)
        : Session(Files, Folder) {
      Session.BuildTables();
      Session.BuildPeople();
      Session.Protocol = Protocol;
      Session.DetectChanges = Detect;
      Cursor = Session.Cursor(u"People", true);
    }
    ~TOther() { Cursor.reset(); }
    zqblocktest::TSharedOSFileManager Files;
    TCursorSession Session;
    std::unique_ptr<TZQBLocalCursor> Cursor;
  };

  // Reads the first row and starts an edit of it.
  static void Edit(TZQBCursor* Cursor, TRow& Row) {
    Cursor->First();
    Cursor->GetCurrentRow(Row.get(), false);
    Cursor->GetCurrentRow(Row.get(), true);
  }

  // Under the optimistic protocol: the child starts an edit of the first
  // row, the parent runs Change on it, then the child writes its own name.
  // Returns the child's code byte; the parent's cursor is left open.
  char RunOptimistic(bool Detect, const std::function<void(TZQBCursor*, TRow&)>& Change,
                     std::unique_ptr<TZQBLocalCursor>& Mine) {
    Session().Protocol = rpOptimistic;
    Mine = Session().Cursor(u"People", true);
    Add(Mine.get(), 1, u"Adams");
    const std::u16string folder = Folder.Path();
    TForkedChild child;
    EXPECT_TRUE(child.Start([&]() -> int {
      child.CloseInheritedFiles();
      TOther other(folder, rpOptimistic, Detect);
      TRow row(other.Cursor.get());
      Edit(other.Cursor.get(), row);
      child.Report('r');
      if (child.Listen() != 'c') return 1;
      row[u"Name"]->SetAsString(u"Child");
      child.Report(CodeByte(CodeOf([&] { other.Cursor->Update(row.get()); })));
      return 0;
    }));
    if (child.Answer() != 'r') return '?';
    TRow row(Mine.get());
    Edit(Mine.get(), row);
    Change(Mine.get(), row);
    child.Tell('c');
    const char answer = child.Answer();
    EXPECT_EQ(child.Wait(), 0);
    return answer;
  }
};

TEST_F(CursorLocks, APessimisticEditHoldsTheRowUntilItsUpdateOrCancel) {
  auto mine = Session().Cursor(u"People", true);
  Add(mine.get(), 1, u"Adams");
  TRow row(mine.get());
  Edit(mine.get(), row);  // the row is now held for this cursor

  const std::u16string folder = Folder.Path();
  TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    TOther other(folder, rpPessimistic, false);
    TZQBCursor* cursor = other.Cursor.get();
    TRow theirs(cursor);
    cursor->First();
    cursor->GetCurrentRow(theirs.get(), false);
    child.Report(CodeByte(CodeOf([&] { cursor->GetCurrentRow(theirs.get(), true); })));
    if (child.Listen() != 'u') return 1;
    // The first cursor updated: the row can be edited, and it is the new row.
    child.Report(CodeByte(CodeOf([&] { cursor->GetCurrentRow(theirs.get(), true); })));
    // The row is let go before the answer, so that the parent's next edit
    // never meets this one's lock.
    const char name = theirs[u"Name"]->AsString() == u"Baker" ? 'n' : 'o';
    cursor->Cancel(theirs.get());
    child.Report(name);
    if (child.Listen() != 'l') return 2;
    child.Report(CodeByte(CodeOf([&] { cursor->GetCurrentRow(theirs.get(), true); })));
    if (child.Listen() != 'c') return 3;
    child.Report(CodeByte(CodeOf([&] { cursor->GetCurrentRow(theirs.get(), true); })));
    cursor->Cancel(theirs.get());
    return 0;
  }));
  EXPECT_EQ(child.Answer(), '5');  // 1005 while the edit holds the row
  row[u"Name"]->SetAsString(u"Baker");
  ASSERT_TRUE(mine->Update(row.get()));
  child.Tell('u');
  EXPECT_EQ(child.Answer(), '0');
  EXPECT_EQ(child.Answer(), 'n');

  Edit(mine.get(), row);
  child.Tell('l');
  EXPECT_EQ(child.Answer(), '5');
  mine->Cancel(row.get());
  child.Tell('c');
  EXPECT_EQ(child.Answer(), '0');
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(Current(mine.get(), u"Name"), u"Baker");
}

TEST_F(CursorLocks, AnOptimisticWriteOfARowChangedMeanwhileIs1008WithDetectRowChanges) {
  std::unique_ptr<TZQBLocalCursor> mine;
  const char answer = RunOptimistic(
      true,
      [](TZQBCursor* Cursor, TRow& Row) {
        Row[u"Name"]->SetAsString(u"Baker");
        ASSERT_TRUE(Cursor->Update(Row.get()));
      },
      mine);
  EXPECT_EQ(answer, '8');
  mine->First();
  EXPECT_EQ(Current(mine.get(), u"Name"), u"Baker");
}

TEST_F(CursorLocks, WithoutDetectRowChangesTheOptimisticWriteOverwritesAndRefreshShowsIt) {
  std::unique_ptr<TZQBLocalCursor> mine;
  const char answer = RunOptimistic(
      false,
      [](TZQBCursor* Cursor, TRow& Row) {
        Row[u"Name"]->SetAsString(u"Baker");
        ASSERT_TRUE(Cursor->Update(Row.get()));
      },
      mine);
  EXPECT_EQ(answer, '0');
  // Refresh finds the other process's write, keeps the row number and
  // shows the new row.
  EXPECT_TRUE(mine->Refresh());
  EXPECT_EQ(mine->RowNumber(), 1);
  EXPECT_EQ(Current(mine.get(), u"Name"), u"Child");
  EXPECT_FALSE(mine->Refresh());
  EXPECT_EQ(mine->RowCount(), 1);
}

TEST_F(CursorLocks, AnOptimisticWriteOfARowDeletedMeanwhileIs1007WithDetectRowChanges) {
  std::unique_ptr<TZQBLocalCursor> mine;
  const char answer = RunOptimistic(
      true, [](TZQBCursor* Cursor, TRow& Row) { ASSERT_TRUE(Cursor->Delete(Row.get())); }, mine);
  EXPECT_EQ(answer, '7');
  EXPECT_EQ(mine->TotalRowCount(), 0);
}

TEST_F(CursorLocks, AnOptimisticWriteOfARowDeletedMeanwhileIs1007WithoutDetectRowChanges) {
  std::unique_ptr<TZQBLocalCursor> mine;
  const char answer = RunOptimistic(
      false, [](TZQBCursor* Cursor, TRow& Row) { ASSERT_TRUE(Cursor->Delete(Row.get())); }, mine);
  EXPECT_EQ(answer, '7');
  EXPECT_EQ(mine->TotalRowCount(), 0);
}

}  // namespace
