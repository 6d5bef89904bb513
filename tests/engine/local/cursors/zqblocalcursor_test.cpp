// Local cursor over real tables: opening on an empty table, a batch of
// 10,000 rows walked in physical order and in index order both ways, row
// numbers and SetRowNumber at and beyond the ends, writes through read-only
// and constrained cursors, deletes, and an indexed cursor without an active
// index moving as a plain one.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqblockable.h"
#include "engine/foundation/zqbstream.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "engine/values/zqbrow.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

class LocalCursor : public TCursorWorld {};

std::u16string NameFor(int32_t I) {
  // Distinct names in an order unrelated to the IDs.
  const int32_t k = (I * 7919) % 10007;
  std::u16string name;
  name += char16_t(u'A' + k % 26);
  name += char16_t(u'a' + (k / 26) % 26);
  name += u"-" + zqbtabletest::U16(std::to_string(k));
  return name;
}

TEST_F(LocalCursor, AnEmptyTableLeavesBoFAndEoFTrueAndNoRow) {
  for (bool indexed : {false, true}) {
    auto cursor = Session().Cursor(u"People", indexed);
    cursor->First();
    EXPECT_TRUE(cursor->BoF());
    EXPECT_TRUE(cursor->EoF());
    EXPECT_EQ(cursor->RowNumber(), 0);
    EXPECT_EQ(cursor->RowCount(), 0);
    cursor->Last();
    EXPECT_TRUE(cursor->BoF() && cursor->EoF());
    EXPECT_EQ(Current(cursor.get(), u"Name"), u"");
  }
}

TEST_F(LocalCursor, TenThousandRowsInOneBatchWalkPhysicallyAndByIndexBothWays) {
  constexpr int32_t kRows = 10000;
  {
    auto writer = Session().Cursor(u"People", true);
    auto* manager = static_cast<TZQBTableManager*>(writer->TableManager());
    manager->BeginBatchUpdate();
    for (int32_t i = 1; i <= kRows; ++i) Add(writer.get(), i, NameFor(i));
    manager->EndBatchUpdate();
    EXPECT_EQ(writer->RowCount(), kRows);
  }
  auto physical = Session().Cursor(u"People", false);
  TRow row(physical.get());
  int32_t count = 0;
  for (physical->First(); !physical->EoF(); physical->Next()) {
    ++count;
    ASSERT_EQ(physical->RowNumber(), count);
    if (count == 1) {
      EXPECT_TRUE(physical->BoF());
    }
  }
  EXPECT_EQ(count, kRows);
  EXPECT_EQ(physical->RowNumber(), kRows);  // a step past the end stays on the last row
  count = 0;
  for (physical->Last(); !physical->BoF(); physical->Prior()) {
    ASSERT_EQ(physical->RowNumber(), kRows - count);
    ++count;
  }
  EXPECT_EQ(count, kRows);

  auto byName = Session().Cursor(u"People", true);
  byName->SetActiveIndexName(u"ByName");
  std::u16string previous;
  count = 0;
  for (byName->First(); !byName->EoF(); byName->Next()) {
    byName->GetCurrentRow(row.get(), false);
    const std::u16string name = row[u"Name"]->AsString();
    ASSERT_LT(previous, name);
    EXPECT_EQ(row->Number(), byName->RowNumber());
    EXPECT_EQ(row[u"ID"]->AsInteger(), row->Number());  // inserted in ID order
    previous = name;
    ++count;
  }
  EXPECT_EQ(count, kRows);
  count = 0;
  previous = u"\xFFFF";
  for (byName->Last(); !byName->BoF(); byName->Prior()) {
    const std::u16string name = Current(byName.get(), u"Name");
    ASSERT_GT(previous, name);
    previous = name;
    ++count;
  }
  EXPECT_EQ(count, kRows);
}

TEST_F(LocalCursor, RowNumbersCountFromOneAndSetRowNumberStopsAtTheEnds) {
  auto cursor = Session().Cursor(u"People", false);
  for (int32_t i = 1; i <= 5; ++i) Add(cursor.get(), i, NameFor(i));
  struct TCase {
    int32_t Value;
    int32_t Row;
    bool BoF;
    bool EoF;
  };
  for (const TCase& c : {TCase{0, 1, true, false}, TCase{-3, 1, true, false},
                         TCase{3, 3, false, false}, TCase{9, 5, false, true}}) {
    cursor->SetRowNumber(c.Value);
    EXPECT_EQ(cursor->RowNumber(), c.Row) << c.Value;
    EXPECT_EQ(cursor->BoF(), c.BoF) << c.Value;
    EXPECT_EQ(cursor->EoF(), c.EoF) << c.Value;
    EXPECT_EQ(Current(cursor.get(), u"Name"), NameFor(c.Row));
  }
  cursor->SetToSequenceNumber(0);
  EXPECT_EQ(cursor->RowNumber(), 1);
  EXPECT_TRUE(cursor->TotalRowCount() == 5 && cursor->RowCount() == 5);
}

// An insert leaves the cursor on the new row as stored, neither flag set,
// in row order and in key order alike, and the moves go on from it.
TEST_F(LocalCursor, AnInsertLeavesTheCursorOnTheStoredRowAndMovesGoOnFromIt) {
  for (bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "key order" : "row order");
    const int32_t base = indexed ? 10 : 0;
    auto cursor = Session().Cursor(u"People", indexed);
    Add(cursor.get(), base + 1, u"A");
    Add(cursor.get(), base + 3, u"C");
    cursor->First();
    ASSERT_TRUE(cursor->BoF());
    Add(cursor.get(), base + 2, u"B");
    EXPECT_FALSE(cursor->BoF());
    EXPECT_FALSE(cursor->EoF());
    EXPECT_EQ(Current(cursor.get(), u"ID"), zqbtabletest::U16(std::to_string(base + 2)));
    EXPECT_EQ(Current(cursor.get(), u"Name"), u"B");
    cursor->Next();
    // In row order the new row is the last one: the cursor stays on it.
    EXPECT_EQ(cursor->EoF(), !indexed);
    EXPECT_EQ(Current(cursor.get(), u"Name"), indexed ? u"C" : u"B");
    cursor->Prior();
    EXPECT_EQ(Current(cursor.get(), u"Name"), indexed ? u"B" : u"C");
    cursor->Prior();
    EXPECT_EQ(Current(cursor.get(), u"Name"), u"A");
  }
}

TEST_F(LocalCursor, InsertThroughAReadOnlyCursorIs1000AndWritesNothing) {
  auto cursor = Session().Cursor(u"People", true, true);
  TRow row(cursor.get());
  cursor->InitializeRow(row.get());
  row[u"ID"]->SetAsInteger(1);
  std::u16string message;
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->Insert(row.get()); }, &message), 1000);
  EXPECT_EQ(message, u"An error occurred with the cursor cPeople (An attempt was made to update "
                     u"a read-only cursor)");
  EXPECT_EQ(cursor->TotalRowCount(), 0);
  cursor->First();
  EXPECT_TRUE(cursor->BoF() && cursor->EoF());
  ASSERT_FALSE(Session().LoggedExceptions.empty());
  EXPECT_EQ(Session().LoggedExceptions.back(), "235 1000");
}

TEST_F(LocalCursor, AConstrainedCursorRefusesARowOutsideItsRangeBeforeAnyWrite) {
  auto cursor = Session().Cursor(u"People", true);
  Add(cursor.get(), 1, u"Baker");
  cursor->SetActiveIndexName(u"ByName");
  std::unique_ptr<TZQBContainedCursorKeyValues> start(
      new TZQBContainedCursorKeyValues(cursor.get()));
  std::unique_ptr<TZQBContainedCursorKeyValues> end(new TZQBContainedCursorKeyValues(cursor.get()));
  start->Items(0)->SetAsString(u"B");
  end->Items(0)->SetAsString(u"D");
  cursor->SetRange(start.get(), end.get());
  cursor->SetConstrained(true);
  const int32_t counter = cursor->TableManager()->UpdateCounter();

  TRow row(cursor.get());
  cursor->InitializeRow(row.get());
  row[u"ID"]->SetAsInteger(2);
  row[u"Name"]->SetAsString(u"Smith");
  std::u16string message;
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->Insert(row.get()); }, &message), 1009);
  EXPECT_EQ(message, u"The cursor is constrained and this row violates the current cursor "
                     u"constraint condition(s)");
  EXPECT_EQ(cursor->TotalRowCount(), 1);
  EXPECT_EQ(cursor->TableManager()->UpdateCounter(), counter);
  EXPECT_EQ(Session().LoggedExceptions.back(), "235 1009");

  // An update that leaves the range is refused the same way.
  cursor->First();
  EXPECT_EQ(cursor->RowNumber(), 1);
  EXPECT_EQ(cursor->RowCount(), 1);
  TRow existing(cursor.get());
  cursor->GetCurrentRow(existing.get(), true);
  existing[u"Name"]->SetAsString(u"Adams");
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->Update(existing.get()); }), 1009);
  cursor->Cancel(existing.get());
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Baker");

  // A row inside the range is written and stays visible.
  row[u"Name"]->SetAsString(u"Clark");
  EXPECT_TRUE(cursor->Insert(row.get()));
  EXPECT_EQ(cursor->RowCount(), 2);
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Clark");
}

TEST_F(LocalCursor, ADeletedRowReadsStatusOneAndLeavesTheCount) {
  auto cursor = Session().Cursor(u"People", false);
  for (int32_t i = 1; i <= 3; ++i) Add(cursor.get(), i, NameFor(i));
  cursor->SetRowNumber(2);
  TRow row(cursor.get());
  cursor->GetCurrentRow(row.get(), true);
  ASSERT_TRUE(cursor->Delete(row.get()));
  EXPECT_EQ(cursor->RowCount(), 2);
  EXPECT_EQ(row->Status(), 1);
  TRow again(cursor.get());
  cursor->GetCurrentRow(again.get(), false);
  EXPECT_EQ(again->Number(), 2);
  EXPECT_EQ(again->Status(), 1);
  // An update with no modified value writes nothing and keeps the position.
  cursor->SetRowNumber(3);
  cursor->GetCurrentRow(row.get(), false);
  cursor->GetCurrentRow(row.get(), true);
  const int32_t counter = cursor->TableManager()->UpdateCounter();
  EXPECT_FALSE(cursor->Update(row.get()));
  EXPECT_EQ(cursor->TableManager()->UpdateCounter(), counter);
  EXPECT_EQ(cursor->RowNumber(), 3);
}

TEST_F(LocalCursor, AnUpdateIsSeenInTheRowAndInIndexOrder) {
  auto cursor = Session().Cursor(u"People", true);
  Add(cursor.get(), 1, u"Adams");
  Add(cursor.get(), 2, u"Clark");
  cursor->SetActiveIndexName(u"ByName");
  cursor->First();
  TRow row(cursor.get());
  cursor->GetCurrentRow(row.get(), true);
  row[u"Name"]->SetAsString(u"Evans");
  ASSERT_TRUE(cursor->Update(row.get()));
  // The cursor stays on the changed row, now last in name order.
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Evans");
  cursor->Next();
  EXPECT_TRUE(cursor->EoF());
  cursor->First();
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Clark");
}

// An indexed cursor without an active index moves, counts and positions as
// a plain cursor instead of reaching for a navigator it does not have.
TEST_F(LocalCursor, AnIndexedCursorWithActiveIndexMinusOneMovesAsAPlainCursor) {
  auto cursor = Session().Cursor(u"People", true);
  Add(cursor.get(), 3, u"Clark");
  Add(cursor.get(), 1, u"Adams");
  cursor->SetActiveIndex(-1);
  EXPECT_EQ(cursor->ActiveIndex(), -1);
  cursor->First();
  EXPECT_EQ(cursor->RowNumber(), 1);
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Clark");
  cursor->Next();
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Adams");
  cursor->Next();
  EXPECT_TRUE(cursor->EoF());
  cursor->Last();
  cursor->Prior();
  EXPECT_EQ(cursor->RowNumber(), 1);
  cursor->SetToSequenceNumber(2);
  EXPECT_EQ(cursor->RowNumber(), 2);
  std::unique_ptr<TZQBContainedCursorKeyValues> key(new TZQBContainedCursorKeyValues(cursor.get()));
  EXPECT_FALSE(cursor->Find(key.get(), true, false));
  EXPECT_FALSE(cursor->SetToBookmark(key.get()));
  EXPECT_EQ(cursor->RowNumber(), 2);
}

// A row the cursor handed out comes back to it when freed and is the next
// row it hands out, in the state of a new one: whatever its last owner read,
// edited, re-collated or keyed is gone, and its bookmark follows the active
// index of now. A second row lent out while one is, a row whose buffer was
// rebound and a row that outlives its cursor are rows of their own.
TEST_F(LocalCursor, AFreedRowIsHandedOutAgainAsANewRow) {
  auto cursor = Session().Cursor(u"People", true);
  Add(cursor.get(), 1, u"Adams", u"Bonn");
  Add(cursor.get(), 2, u"Baker", u"Cork");
  auto valueOf = [&](TZQBCursorRow* Row, const std::u16string& Column) {
    return Row->Values()->RowValue(cursor->Columns()->FindColumn(Column, true)->Position());
  };
  // Two rows as a new cursor's CreateRow makes them, to compare with.
  auto expectNew = [&](TZQBCursorRow* Row, TZQBCursorRow* Fresh) {
    EXPECT_EQ(Row->Number(), 0);
    EXPECT_EQ(Row->Status(), 0);
    EXPECT_EQ(Row->Version(), 0);
    EXPECT_EQ(Row->UpdateCounter(), 0);
    EXPECT_EQ(Row->InternalCounter(), 0);
    EXPECT_EQ(Row->Values()->BufferStream(), Row->BufferStream());
    EXPECT_TRUE(Row->Values()->RaiseTruncationErrors());
    EXPECT_FALSE(Row->Values()->Modified());
    for (const std::u16string& column : {u"ID", u"Name", u"City"}) {
      TZQBRowValue* value = valueOf(Row, column);
      EXPECT_TRUE(value->Null()) << zqbtabletest::U8(column);
      EXPECT_FALSE(value->Modified() || value->LastModified()) << zqbtabletest::U8(column);
      EXPECT_EQ(value->Collation(), valueOf(Fresh, column)->Collation());
    }
    EXPECT_EQ(Row->KeyValues()->Count(), 0);
    EXPECT_EQ(Row->BookmarkValues()->Count(), Fresh->BookmarkValues()->Count());
    EXPECT_TRUE(Row->Compare(Fresh));
  };

  TZQBCursorRow* lent = cursor->CreateRow(true);
  cursor->First();
  cursor->GetCurrentRow(lent, true);
  ASSERT_EQ(lent->Number(), 1);
  valueOf(lent, u"Name")->SetAsString(u"Edited");
  valueOf(lent, u"City")->SetCollation(kCICollation);
  cursor->PopulateKey(lent, 1);
  cursor->Cancel(lent);
  // Freed while the edit's values are in it.
  delete lent;

  cursor->SetActiveIndexName(u"ByCityName");
  TZQBCursorRow* again = cursor->CreateRow(true);
  EXPECT_EQ(again, lent);
  // Lent out while the first one is: a row of its own.
  std::unique_ptr<TZQBCursorRow> fresh(cursor->CreateRow(true));
  EXPECT_NE(fresh.get(), again);
  expectNew(again, fresh.get());
  // The row reads as any other.
  cursor->First();
  cursor->GetCurrentRow(again, false);
  EXPECT_EQ(valueOf(again, u"Name")->AsString(), u"Adams");
  EXPECT_EQ(again->BookmarkValues()->Items(0)->AsString(), u"Bonn");

  // A row whose values are bound to another buffer is not taken back: the
  // next one is bound to its own.
  TZQBMemoryStream elsewhere(cursor->CharacterSet());
  elsewhere.SetSize(again->BufferStream()->Size());
  again->Values()->SetBufferStream(&elsewhere);
  delete again;
  std::unique_ptr<TZQBCursorRow> next(cursor->CreateRow(true));
  expectNew(next.get(), fresh.get());

  // A row freed after its cursor: destroyed as any other.
  TZQBCursorRow* before = next.get();
  next.reset();
  std::unique_ptr<TZQBCursorRow> outliving(cursor->CreateRow(true));
  EXPECT_EQ(outliving.get(), before);
  fresh.reset();
  cursor.reset();
  outliving.reset();
}

}  // namespace

namespace {

using namespace zqbcursortest;

class LocalCursorLocks : public TCursorWorld {
 protected:
  // Whether another session of this process can start an edit of row 1.
  bool OtherCanEdit() {
    TCursorSession& other = FSessions.size() > 1 ? *FSessions[1] : AddSession();
    auto cursor = other.Cursor(u"People", true);
    TRow row(cursor.get());
    cursor->First();
    cursor->GetCurrentRow(row.get(), false);
    const int32_t code = zqbtabletest::ErrorCodeOf([&] { cursor->GetCurrentRow(row.get(), true); });
    if (code == 0) cursor->Cancel(row.get());
    return code == 0;
  }
};

TEST_F(LocalCursorLocks, ExplicitLocksHoldUntilUnlockAndEditsNeverReleaseThem) {
  auto cursor = Session().Cursor(u"People", true);
  Add(cursor.get(), 1, u"Adams");
  cursor->First();
  TRow row(cursor.get());
  cursor->GetCurrentRow(row.get(), false);
  cursor->LockRow(row.get(), 0, 0);
  cursor->LockRow(row.get(), 0, 0);  // once is enough
  EXPECT_TRUE(cursor->RowLocked());
  EXPECT_FALSE(OtherCanEdit());
  // An edit of the explicitly locked row keeps the lock after its Update.
  cursor->GetCurrentRow(row.get(), true);
  row[u"Name"]->SetAsString(u"Baker");
  ASSERT_TRUE(cursor->Update(row.get()));
  EXPECT_TRUE(cursor->RowLocked());
  EXPECT_FALSE(OtherCanEdit());
  cursor->UnlockRow(row.get());
  EXPECT_FALSE(cursor->RowLocked());
  EXPECT_TRUE(OtherCanEdit());
  // Unlocking a row that was never locked does nothing.
  cursor->UnlockRow(row.get());
  // UnlockAllRows releases every explicit lock.
  cursor->LockRow(row.get(), 0, 0);
  cursor->UnlockAllRows();
  EXPECT_EQ(cursor->RowLocks()->Count(), 0);
  EXPECT_TRUE(OtherCanEdit());
}

TEST_F(LocalCursorLocks, APessimisticEditEndsAtCancelAndAtAnUpdateWithoutChanges) {
  auto cursor = Session().Cursor(u"People", true);
  Add(cursor.get(), 1, u"Adams");
  cursor->First();
  TRow row(cursor.get());
  cursor->GetCurrentRow(row.get(), false);
  cursor->GetCurrentRow(row.get(), true);
  EXPECT_FALSE(cursor->RowLocked());  // an edit lock is not an explicit one
  EXPECT_FALSE(OtherCanEdit());
  cursor->Cancel(row.get());
  EXPECT_TRUE(OtherCanEdit());
  cursor->GetCurrentRow(row.get(), true);
  EXPECT_FALSE(cursor->Update(row.get()));
  EXPECT_TRUE(OtherCanEdit());
}

TEST_F(LocalCursorLocks, RefreshWithoutChangesIsFalseAndResetRunsOnce) {
  auto cursor = Session().Cursor(u"People", false);
  Add(cursor.get(), 1, u"Adams");
  cursor->First();
  EXPECT_FALSE(cursor->Refresh());
  EXPECT_EQ(cursor->RowNumber(), 1);
  TZQBVirtualTableManager* manager = cursor->TableManager();
  auto second = Session().Cursor(u"People", true);
  EXPECT_EQ(second->TableManager(), manager);
  EXPECT_EQ(manager->UseCount(), 2);
  cursor->Reset();
  EXPECT_EQ(manager->UseCount(), 1);
  cursor->Reset();
  EXPECT_EQ(manager->UseCount(), 1);
  cursor.reset();  // the destructor after Reset releases nothing twice
  EXPECT_EQ(manager->UseCount(), 1);
  second.reset();
  EXPECT_EQ(manager->UseCount(), 0);
}

}  // namespace

// ---- Edits of one row after another inside a transaction ----------------------------------

class LocalCursorTransactionEdits : public LocalCursorLocks {
 protected:
  // Starts the database's transaction over People (as the table pool does).
  TZQBTableManager* Start() {
    TZQBTableManager* m = Session().Open(u"People");
    m->LockObject(ltTransaction);
    m->Table()->StartTransaction();
    m->StartTransaction(true);
    Session().DatabaseInTransaction = true;
    return m;
  }
  void End(TZQBTableManager* m) {
    Session().DatabaseInTransaction = false;
    m->Commit(false);
    m->Table()->EndTransaction();
    m->UnlockObject(ltTransaction);
  }

  // Inside a transaction, with one row object and without reading a row
  // before its edit: edits row 1, moves on and locks row 2 (ends without an
  // update), moves on and edits row 3. Each edit is of the row the cursor
  // stands on, never 1010 for the row the object held before.
  void EditOneRowAfterAnother(bool Indexed) {
    auto cursor = Session().Cursor(u"People", Indexed);
    Add(cursor.get(), 1, u"Adams");
    Add(cursor.get(), 2, u"Baker");
    Add(cursor.get(), 3, u"Clark");
    TZQBTableManager* m = Start();
    TRow row(cursor.get());
    cursor->First();
    cursor->GetCurrentRow(row.get(), true);
    EXPECT_EQ(row[u"ID"]->AsInteger(), 1);
    row[u"Name"]->SetAsString(u"Abel");
    ASSERT_TRUE(cursor->Update(row.get()));
    cursor->Next();
    ASSERT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->GetCurrentRow(row.get(), true); }), 0);
    EXPECT_EQ(row[u"ID"]->AsInteger(), 2);
    EXPECT_EQ(row[u"Name"]->AsString(), u"Baker");
    cursor->Next();
    ASSERT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->GetCurrentRow(row.get(), true); }), 0);
    EXPECT_EQ(row[u"ID"]->AsInteger(), 3);
    row[u"Name"]->SetAsString(u"Cole");
    ASSERT_TRUE(cursor->Update(row.get()));
    End(m);
    cursor->First();
    EXPECT_EQ(Current(cursor.get(), u"Name"), u"Abel");
    cursor->Next();
    EXPECT_EQ(Current(cursor.get(), u"Name"), u"Baker");
    cursor->Next();
    EXPECT_EQ(Current(cursor.get(), u"Name"), u"Cole");
  }
};

TEST_F(LocalCursorTransactionEdits, EachEditAfterAMoveIsOfTheNextRowOnAnIndexedCursor) {
  EditOneRowAfterAnother(true);
}

TEST_F(LocalCursorTransactionEdits, EachEditAfterAMoveIsOfTheNextRowOnAPlainCursor) {
  EditOneRowAfterAnother(false);
}

TEST_F(LocalCursorTransactionEdits, EachEditAfterAMoveIsOfTheNextRowUnderTheOptimisticProtocol) {
  Session().Protocol = rpOptimistic;
  EditOneRowAfterAnother(true);
}

TEST_F(LocalCursorTransactionEdits, TheEditOfTheNextRowReadFirstLocksIt) {
  auto cursor = Session().Cursor(u"People", false);
  Add(cursor.get(), 1, u"Adams");
  Add(cursor.get(), 2, u"Baker");
  TZQBTableManager* m = Start();
  TRow row(cursor.get());
  cursor->First();
  cursor->GetCurrentRow(row.get(), false);
  cursor->GetCurrentRow(row.get(), true);
  row[u"Name"]->SetAsString(u"Abel");
  ASSERT_TRUE(cursor->Update(row.get()));
  cursor->Next();
  cursor->GetCurrentRow(row.get(), false);
  ASSERT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->GetCurrentRow(row.get(), true); }), 0);
  EXPECT_EQ(row[u"ID"]->AsInteger(), 2);
  cursor->Cancel(row.get());
  End(m);
}

// A move's change check takes the table's read lock where another session
// changed the files, and its frame gives it back; inside the transaction the
// table's own lock covers the check, and the moves and edits leave no read
// lock either.
TEST_F(LocalCursorTransactionEdits, EveryFrameGivesBackTheReadLockItsCheckTook) {
  auto cursor = Session().Cursor(u"People", false);
  Add(cursor.get(), 1, u"Adams");
  Add(cursor.get(), 2, u"Baker");
  Add(cursor.get(), 3, u"Clark");
  TZQBBaseTable* table = Session().Table(u"People");
  cursor->First();
  {
    auto theirs = AddSession().Cursor(u"People", false);
    TRow other(theirs.get());
    theirs->First();
    theirs->Next();
    theirs->GetCurrentRow(other.get(), true);
    other[u"Name"]->SetAsString(u"Young");
    ASSERT_TRUE(theirs->Update(other.get()));
  }
  EXPECT_FALSE(table->LockState().Contains(lsReadLocked));
  cursor->Next();
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Young");
  EXPECT_FALSE(table->LockState().Contains(lsReadLocked));
  TZQBTableManager* m = Start();
  TRow row(cursor.get());
  cursor->First();
  cursor->Next();
  EXPECT_FALSE(table->LockState().Contains(lsReadLocked));
  cursor->GetCurrentRow(row.get(), true);
  row[u"Name"]->SetAsString(u"Bell");
  ASSERT_TRUE(cursor->Update(row.get()));
  cursor->Next();
  EXPECT_FALSE(table->LockState().Contains(lsReadLocked));
  End(m);
  cursor->First();
  cursor->Next();
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Bell");
  EXPECT_FALSE(table->LockState().Contains(lsReadLocked));
}

// The row the caller read is moved away in the cursor's order by another
// session's change: its edit is 1010, also inside a transaction started after
// the change.
TEST_F(LocalCursorTransactionEdits, AnotherSessionsChangeThatMovesTheReadRowAwayIs1010) {
  auto cursor = Session().Cursor(u"People", true);
  Add(cursor.get(), 1, u"Adams");
  Add(cursor.get(), 2, u"Baker");
  Add(cursor.get(), 3, u"Clark");
  cursor->SetActiveIndexName(u"ByName");
  TRow row(cursor.get());
  cursor->First();
  cursor->Next();
  cursor->GetCurrentRow(row.get(), false);
  ASSERT_EQ(row[u"ID"]->AsInteger(), 2);
  {
    // Another session renames row 2 past Clark.
    auto theirs = AddSession().Cursor(u"People", true);
    TRow other(theirs.get());
    theirs->First();
    theirs->Next();
    theirs->GetCurrentRow(other.get(), true);
    ASSERT_EQ(other[u"ID"]->AsInteger(), 2);
    other[u"Name"]->SetAsString(u"Young");
    ASSERT_TRUE(theirs->Update(other.get()));
  }
  TZQBTableManager* m = Start();
  EXPECT_EQ(zqbtabletest::ErrorCodeOf([&] { cursor->GetCurrentRow(row.get(), true); }), 1010);
  End(m);
}
