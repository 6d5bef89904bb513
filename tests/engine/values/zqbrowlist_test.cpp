// Tests of row value lists and row locks: row comparison with and without a
// column selection, copying rows, the row stream form with modified flags
// (and refused truncated streams), clearing, BLOB block numbers, and the
// lock set's owners and ordering.
#include "engine/values/zqbrowlist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/zqberror.h"
#include "engine/foundation/zqbstream.h"
#include "engine/values/zqbdatatype.h"
#include "engine/values/zqbrow.h"
#include "tests/engine/values/zqballoccount.h"
#include "tests/engine/values/zqbtestcolumns.h"

namespace {

using zqbtest::TTestColumnList;
using zqbtest::TTestColumns;
using zqbtest::TTestRowValues;

TZQBValue* NewInteger(int32_t Value) {
  auto* v = new TZQBContainedValue(0);
  v->SetDataType(ZQB_DT_INTEGER);
  v->SetAsInteger(Value);
  return v;
}

TZQBValue* NewText(const std::u16string& Value) {
  auto* v = new TZQBContainedValue(0);
  v->SetDataType(ZQB_DT_CHAR);
  v->SetAsString(Value);
  return v;
}

// ID Integer (hidden), Name VarChar(6), Qty Integer.
void BuildColumns(TTestColumns& Columns) {
  Columns.Add(u"ID", ZQB_DT_INTEGER).FHidden = true;
  Columns.Add(u"Name", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 6);
  Columns.Add(u"Qty", ZQB_DT_INTEGER);
  Columns.Layout();
}

void Fill(TTestRowValues& Row, int32_t ID, const std::u16string& Name, int32_t Qty) {
  Row.Items(0)->SetAsInteger(ID);
  Row.Items(1)->SetAsString(Name);
  Row.Items(2)->SetAsInteger(Qty);
}

TEST(RowValuesTest, CompareSkipsHiddenColumnsOnlyWithoutASelection) {
  TTestColumns columns(0);
  BuildColumns(columns);
  TTestRowValues row(0, columns);
  Fill(row, 1, u"pear", 3);
  TZQBValues key(0);
  key.Add(NewInteger(99));  // compared with the hidden ID column
  key.Add(NewText(u"pear"));
  EXPECT_EQ(row.Compare(&key, 0, false), 0);  // two positions, the first hidden

  TTestColumnList selection;
  selection.FColumns = {&columns.Column(0), &columns.Column(1)};
  EXPECT_EQ(row.Compare(&key, 0, false, &selection), -1);  // 1 < 99: not skipped

  TTestColumnList byName;
  byName.FColumns = {&columns.Column(1), &columns.Column(2)};
  TZQBValues nameQty(0);
  nameQty.Add(NewText(u"pear"));
  nameQty.Add(NewInteger(2));
  EXPECT_EQ(row.Compare(&nameQty, 0, false, &byName), 1);
}

TEST(RowValuesTest, PartialLengthOnlyAtTheLastComparedColumn) {
  TTestColumns columns(0);
  BuildColumns(columns);
  TTestRowValues row(0, columns);
  Fill(row, 1, u"peach", 3);
  TZQBValues prefix(0);
  prefix.Add(NewInteger(1));
  prefix.Add(NewText(u"pexx"));
  EXPECT_EQ(row.Compare(&prefix, 2, false), 0);
  EXPECT_NE(row.Compare(&prefix, 0, false), 0);
  TZQBValues full(0);
  full.Add(NewInteger(1));
  full.Add(NewText(u"pexx"));
  full.Add(NewInteger(3));
  EXPECT_NE(row.Compare(&full, 2, false), 0);  // Name is not the last position
}

TEST(RowValuesTest, AssignKeepsTheTargetsHeader) {
  TTestColumns columns(0);
  BuildColumns(columns);
  TTestRowValues source(0, columns);
  TTestRowValues target(0, columns);
  Fill(source, 7, u"fig", 12);
  for (int32_t i = 0; i < 17; ++i) {
    source.FBuffer.Memory()[i] = 0x11;
    target.FBuffer.Memory()[i] = static_cast<uint8_t>(i);
  }
  target.Assign(&source);
  for (int32_t i = 0; i < 17; ++i) EXPECT_EQ(target.FBuffer.Memory()[i], i);
  EXPECT_EQ(target.Items(0)->AsInteger(), 7);
  EXPECT_EQ(target.Items(1)->AsString(), u"fig");
  EXPECT_EQ(target.Items(2)->AsInteger(), 12);
  EXPECT_FALSE(target.Modified());

  // From a plain value list: value by value, which marks the values.
  TZQBValues plain(0);
  plain.Add(NewInteger(8));
  plain.Add(NewText(u"kiwi"));
  target.Assign(&plain);
  EXPECT_EQ(target.Items(1)->AsString(), u"kiwi");
  EXPECT_EQ(target.Items(2)->AsInteger(), 12);
  EXPECT_TRUE(target.Modified());
}

TEST(RowValuesTest, StreamFormWithModifiedFlags) {
  for (int32_t cs : {0, 1}) {
    TTestColumns columns(cs);
    BuildColumns(columns);
    zqbtest::TTestColumn& total = columns.Add(u"Total", ZQB_DT_INTEGER);
    total.FComputed = true;
    columns.Column(2).FReferencing.FColumns.push_back(&total);
    columns.Layout();
    TTestRowValues row(cs, columns);
    Fill(row, 1, u"ab", 5);
    row.Reset();
    row.Items(2)->SetAsInteger(6);  // Qty and (through it) Total are modified
    TZQBMemoryStream stream(cs);
    row.Save(stream, true);
    const int32_t area = columns.RowsetRowSize() - 17;
    ASSERT_EQ(stream.Size(), area + 4);
    EXPECT_EQ(TZQBBytes(stream.Memory(), stream.Memory() + area),
              TZQBBytes(row.FBuffer.Memory() + 17, row.FBuffer.Memory() + 17 + area));
    EXPECT_EQ(TZQBBytes(stream.Memory() + area, stream.Memory() + area + 4),
              (TZQBBytes{0, 0, 1, 1}));
    TZQBBytes expectedStart = {0x01, 0x01, 0x00, 0x00, 0x00, 0x01, 0x02, 0x00};
    EXPECT_EQ(TZQBBytes(stream.Memory(), stream.Memory() + 8), expectedStart) << cs;

    TTestRowValues loaded(cs, columns);
    stream.Position(0);
    // Total's flag is read and dropped; Qty's is applied (and marks Total).
    stream.Memory()[area + 3] = 0;
    loaded.Load(stream, true);
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(loaded.Items(1)->AsString(), u"ab");
    EXPECT_EQ(loaded.Items(2)->AsInteger(), 6);
    EXPECT_FALSE(static_cast<TZQBRowValue*>(loaded.Items(1))->Modified());
    EXPECT_TRUE(static_cast<TZQBRowValue*>(loaded.Items(2))->Modified());

    // Without flags: just the column area.
    TZQBMemoryStream plain(cs);
    row.Save(plain, false);
    EXPECT_EQ(plain.Size(), area);
  }
}

TEST(RowValuesTest, TruncatedRowStreamIsRefusedAndChangesNothing) {
  TTestColumns columns(0);
  BuildColumns(columns);
  TTestRowValues source(0, columns);
  Fill(source, 1, u"abc", 2);
  TZQBMemoryStream full(0);
  source.Save(full, true);
  TTestRowValues target(0, columns);
  Fill(target, 9, u"old", 9);
  const TZQBBytes before(target.FBuffer.Memory(),
                         target.FBuffer.Memory() + target.FBuffer.Size());
  for (int32_t cut = 0; cut < full.Size(); ++cut) {
    TZQBMemoryStream stream(0);
    stream.Write(full.Memory(), cut);
    stream.Position(0);
    EXPECT_THROW(target.Load(stream, true), EZQBPlainException) << cut;
    EXPECT_EQ(stream.Position(), 0) << cut;
    EXPECT_EQ(TZQBBytes(target.FBuffer.Memory(), target.FBuffer.Memory() + target.FBuffer.Size()),
              before)
        << cut;
    EXPECT_TRUE(target.Modified());
  }
}

TEST(RowValuesTest, ClearZeroesTheWholeBuffer) {
  TTestColumns columns(0);
  BuildColumns(columns);
  TTestRowValues row(0, columns);
  Fill(row, 1, u"abc", 2);
  row.FBuffer.Memory()[0] = 0x55;
  row.Clear();
  for (int32_t i = 0; i < row.FBuffer.Size(); ++i) EXPECT_EQ(row.FBuffer.Memory()[i], 0) << i;
  for (int32_t i = 0; i < row.Count(); ++i) EXPECT_TRUE(row.Items(i)->Null());
  EXPECT_FALSE(row.Modified());
}

TEST(RowValuesTest, RebindingToAnotherBuffer) {
  TTestColumns columns(0);
  BuildColumns(columns);
  TTestRowValues row(0, columns);
  Fill(row, 1, u"one", 1);
  TZQBMemoryStream other(0);
  other.SetSize(columns.RowsetRowSize());
  row.SetBufferStream(&other);
  EXPECT_FALSE(row.Modified());
  EXPECT_TRUE(row.Items(1)->Null());
  row.Items(1)->SetAsString(u"two");
  row.SetBufferStream(&row.FBuffer);
  EXPECT_EQ(row.Items(1)->AsString(), u"one");
}

TEST(RowValuesTest, BlobBlockNumbers) {
  TTestColumns columns(0);
  columns.Add(u"ID", ZQB_DT_INTEGER);
  columns.Add(u"A", ZQB_DT_BLOB);
  columns.Add(u"B", ZQB_DT_BLOB);
  columns.Layout();
  TTestRowValues oldRow(0, columns);
  TTestRowValues newRow(0, columns);
  auto* oldA = static_cast<TZQBRowValue*>(oldRow.Items(1));
  auto* oldB = static_cast<TZQBRowValue*>(oldRow.Items(2));
  oldA->SetBlobBlockNumber(11);
  oldB->SetBlobBlockNumber(12);
  static_cast<TZQBRowValue*>(oldRow.Items(0))->SetBlobBlockNumber(5);  // not a BLOB: ignored
  EXPECT_EQ(static_cast<TZQBRowValue*>(oldRow.Items(0))->BlobBlockNumber(), 0);
  newRow.SetBlobBlockNumbers(&oldRow);
  EXPECT_EQ(static_cast<TZQBRowValue*>(newRow.Items(1))->BlobBlockNumber(), 11);
  EXPECT_EQ(static_cast<TZQBRowValue*>(newRow.Items(2))->BlobBlockNumber(), 12);
  newRow.ClearBlobBlockNumbers();
  EXPECT_EQ(static_cast<TZQBRowValue*>(newRow.Items(1))->BlobBlockNumber(), 0);
  EXPECT_EQ(static_cast<TZQBRowValue*>(newRow.Items(2))->BlobBlockNumber(), 0);

  // LoadBlobStreams reads each referenced object once.
  oldRow.FBlobFile[11] = {1};
  oldRow.FBlobFile[12] = {2, 2};
  for (int32_t i = 1; i <= 2; ++i) {
    uint8_t* slot = oldRow.FBuffer.Memory() + columns.Column(i).RowOffset();
    slot[0] = 1;
    slot[5] = static_cast<uint8_t>(i);
  }
  oldRow.LoadBlobStreams();
  EXPECT_EQ(oldRow.FBlobReads, 2);
  EXPECT_EQ(oldRow.Items(2)->AsBytes(), (TZQBBytes{2, 2}));
  oldRow.UnloadBlobStreams();
  EXPECT_FALSE(static_cast<TZQBStaticRowValue*>(oldRow.Items(1))->BlobStreamLoaded());
}

class TOwner : public TZQBBaseObject {};

TEST(RowLocksTest, OwnersAndOrder) {
  TZQBRowLocks locks;
  TOwner first;
  TOwner second;
  locks.Add(&first, 7, true);
  locks.Add(&second, 7, false);  // already locked: the first owner stays
  locks.Add(&second, 3, false);
  locks.Add(&second, 0, false);  // never stored
  locks.Add(&second, -4, false);
  EXPECT_EQ(locks.Count(), 2);
  TZQBRowLock* lock = nullptr;
  ASSERT_TRUE(locks.Find(7, lock));
  EXPECT_EQ(lock->Owner(), &first);
  EXPECT_TRUE(lock->KeepTransaction());
  EXPECT_FALSE(locks.Find(0));
  EXPECT_FALSE(locks.Find(5, lock));
  EXPECT_EQ(lock, nullptr);

  int32_t row = 0;
  ASSERT_TRUE(locks.FindNext(row, lock));
  EXPECT_EQ(row, 3);
  EXPECT_EQ(lock->Owner(), &second);
  ASSERT_TRUE(locks.FindNext(row));
  EXPECT_EQ(row, 7);
  EXPECT_FALSE(locks.FindNext(row, lock));
  EXPECT_EQ(lock, nullptr);

  locks.Add(&first, 2147483647, false);
  row = 7;
  ASSERT_TRUE(locks.FindNext(row));
  EXPECT_EQ(row, 2147483647);
}

TEST(RowLocksTest, DeleteHandsTheRecordBack) {
  TZQBRowLocks locks;
  TOwner owner;
  locks.Add(&owner, 10, false);
  TZQBRowLock* lock = nullptr;
  ASSERT_TRUE(locks.Find(10, lock));
  locks.Delete(10);  // the record is not freed (ASan would report a use)
  EXPECT_FALSE(locks.Find(10));
  EXPECT_EQ(lock->Owner(), &owner);
  locks.AddRowLock(12, lock);
  TZQBRowLock* again = nullptr;
  ASSERT_TRUE(locks.Find(12, again));
  EXPECT_EQ(again, lock);
  locks.Remove(12);
  EXPECT_EQ(locks.Count(), 0);
  for (int32_t i = 1; i <= 100; ++i) locks.Add(&owner, i * 1000, i % 2 == 0);
  EXPECT_EQ(locks.Count(), 100);
  locks.RemoveAll();
  EXPECT_EQ(locks.Count(), 0);
  int32_t row = 0;
  EXPECT_FALSE(locks.FindNext(row));
}

// Rows added as runs answer as rows added one by one: found, walked in
// order, counted, removed alone or by range (the rest of a run staying),
// handed out with a record of their own (which the caller may take over),
// and joined with a neighbouring run of the same owner and flag only.
TEST(RowLocksTest, RunsAnswerAsSingleRows) {
  TZQBRowLocks locks;
  TOwner manager;
  TOwner cursor;
  locks.Add(&cursor, 5, false);
  locks.AddRun(&manager, 3, 8, true);  // 5 stays the cursor's
  locks.AddRun(&manager, 9, 9, true);  // joins 6 .. 8
  locks.AddRun(&manager, 20, 22, false);
  locks.AddRun(&manager, 0, -3, true);  // nothing
  EXPECT_EQ(locks.Count(), 10);
  for (int32_t row : {3, 4, 5, 6, 7, 8, 9, 20, 21, 22}) EXPECT_TRUE(locks.Find(row)) << row;
  for (int32_t row : {1, 2, 10, 19, 23}) EXPECT_FALSE(locks.Find(row)) << row;
  std::vector<int32_t> walked;
  for (int32_t row = 0; locks.FindNext(row);) walked.push_back(row);
  EXPECT_EQ(walked, (std::vector<int32_t>{3, 4, 5, 6, 7, 8, 9, 20, 21, 22}));

  TZQBRowLock* lock = nullptr;
  ASSERT_TRUE(locks.Find(5, lock));
  EXPECT_EQ(lock->Owner(), &cursor);
  ASSERT_TRUE(locks.Find(7, lock));  // out of its run into a record
  EXPECT_EQ(lock->Owner(), &manager);
  EXPECT_TRUE(lock->KeepTransaction());
  // Taken over as a transaction lock is: the record changes hands.
  lock->SetOwner(&cursor);
  locks.Delete(7);
  EXPECT_FALSE(locks.Find(7));
  locks.AddRowLock(7, lock);
  ASSERT_TRUE(locks.Find(7, lock));
  EXPECT_EQ(lock->Owner(), &cursor);
  EXPECT_EQ(locks.Count(), 10);
  int32_t row = 20;
  ASSERT_TRUE(locks.FindNext(row, lock));
  EXPECT_EQ(row, 21);
  EXPECT_FALSE(lock->KeepTransaction());

  locks.Remove(4);  // the first of a run
  locks.Remove(9);  // the last of a run
  locks.Remove(21);  // inside
  EXPECT_EQ(locks.Count(), 7);
  walked.clear();
  for (int32_t r = 0; locks.FindNext(r);) walked.push_back(r);
  EXPECT_EQ(walked, (std::vector<int32_t>{3, 5, 6, 7, 8, 20, 22}));
  locks.RemoveRange(5, 20);  // records and runs alike
  walked.clear();
  for (int32_t r = 0; locks.FindNext(r);) walked.push_back(r);
  EXPECT_EQ(walked, (std::vector<int32_t>{3, 22}));
  EXPECT_EQ(locks.Count(), 2);
  locks.AddRun(&manager, 1, 30, true);  // around the two held rows
  EXPECT_EQ(locks.Count(), 30);
  locks.AddRun(&manager, 2147483640, 2147483647, true);  // the last row numbers
  locks.AddRun(&manager, 2147483630, 2147483639, true);
  EXPECT_EQ(locks.Count(), 48);
  row = 2147483646;
  ASSERT_TRUE(locks.FindNext(row));
  EXPECT_EQ(row, 2147483647);
  EXPECT_FALSE(locks.FindNext(row));
  locks.RemoveRange(2, 2147483647);
  EXPECT_EQ(locks.Count(), 1);
  EXPECT_TRUE(locks.Find(1));
  locks.RemoveAll();
  EXPECT_EQ(locks.Count(), 0);
  row = 0;
  EXPECT_FALSE(locks.FindNext(row));
}

// A run of rows costs no allocation per row: neither when it is added at
// once, nor when it grows row by row at its end (the rows a transaction
// inserts), nor when it is removed.
TEST(RowLocksTest, ARunAllocatesNoRecordPerRow) {
  TZQBRowLocks locks;
  TOwner manager;
  locks.AddRun(&manager, 1, 1, true);
  const int64_t before = zqbtest::Allocations();
  locks.AddRun(&manager, 100, 10099, true);
  for (int32_t row = 2; row <= 99; ++row) locks.AddRun(&manager, row, row, true);
  for (int32_t row = 10100; row <= 20000; ++row) locks.AddRun(&manager, row, row, true);
  for (int32_t row = 20001; row <= 30000; ++row) ASSERT_TRUE(locks.AddIfFree(&manager, row, true));
  EXPECT_FALSE(locks.AddIfFree(&manager, 30000, true));
  EXPECT_FALSE(locks.AddIfFree(&manager, 0, true));
  EXPECT_LE(zqbtest::Allocations() - before, 2);
  EXPECT_EQ(locks.Count(), 30000);
  locks.RemoveRange(1, 30000);
  EXPECT_EQ(locks.Count(), 0);
  EXPECT_LE(zqbtest::Allocations() - before, 2);
}

// The first rows locked alone live in a small list beside the bitmap, the
// rest in the bitmap and in runs. Random mixes of every operation over a few
// dozen rows (the list filling, overflowing and emptying again, rows moving
// between the three) answer as a plain map of row -> owner and flag: found,
// walked in order, counted, records handed back by Delete and stored again.
TEST(RowLocksTest, EveryMixOfOperationsAnswersAsAPlainMap) {
  TOwner owners[2];
  std::mt19937 random(69);
  for (int round = 0; round < 40; ++round) {
    TZQBRowLocks locks(round % 2 == 0);
    std::map<int32_t, std::pair<TZQBBaseObject*, bool>> model;
    std::vector<TZQBRowLock*> handedBack;  // records taken out by Delete
    for (int step = 0; step < 400; ++step) {
      const int32_t row = int32_t(random() % 40) + 1;
      TOwner* owner = &owners[random() % 2];
      const bool keep = random() % 2 == 0;
      switch (random() % 10) {
        case 0:
        case 1:
          locks.Add(owner, row, keep);
          model.emplace(row, std::make_pair(owner, keep));
          break;
        case 9:
          // Rows one past the last run, its owner's or another's, held
          // already or not, as often as any other row.
          {
            const int32_t at = random() % 2 == 0 && !model.empty() ? model.rbegin()->first + 1 : row;
            ASSERT_EQ(locks.AddIfFree(owner, at, keep), model.count(at) == 0) << round << " " << step;
            model.emplace(at, std::make_pair(owner, keep));
          }
          break;
        case 2: {
          const int32_t last = row + int32_t(random() % 6);
          locks.AddRun(owner, row, last, keep);
          for (int32_t r = row; r <= last; ++r) model.emplace(r, std::make_pair(owner, keep));
          break;
        }
        case 3: {
          TZQBRowLock* lock = nullptr;
          if (!locks.Find(row, lock)) break;
          ASSERT_NE(lock, nullptr);
          locks.Delete(row);
          model.erase(row);
          handedBack.push_back(lock);
          break;
        }
        case 4:
          if (handedBack.empty() || locks.Find(row)) break;
          locks.AddRowLock(row, handedBack.back());
          model[row] = {handedBack.back()->Owner(), handedBack.back()->KeepTransaction()};
          handedBack.pop_back();
          break;
        case 5:
          locks.Remove(row);
          model.erase(row);
          break;
        case 6: {
          const int32_t last = row + int32_t(random() % 8);
          locks.RemoveRange(row, last);
          model.erase(model.lower_bound(row), model.upper_bound(last));
          break;
        }
        case 7:
          if (random() % 20 == 0) {
            locks.RemoveAll();
            model.clear();
          }
          break;
        default: {
          // A record stored over a row that already holds one replaces it.
          TZQBRowLock* lock = nullptr;
          if (!locks.Find(row, lock)) break;
          locks.AddRowLock(row, new TZQBRowLock(owner, keep));
          model[row] = {owner, keep};
          break;
        }
      }
      ASSERT_EQ(locks.Count(), int32_t(model.size())) << round << " " << step;
      std::vector<int32_t> walked;
      for (int32_t r = 0; locks.FindNext(r);) walked.push_back(r);
      std::vector<int32_t> expected;
      for (const auto& entry : model) expected.push_back(entry.first);
      ASSERT_EQ(walked, expected) << round << " " << step;
      for (int32_t r = 1; r <= 48; ++r) ASSERT_EQ(locks.Find(r), model.count(r) == 1) << r;
    }
    for (const auto& [row, holder] : model) {
      TZQBRowLock* lock = nullptr;
      ASSERT_TRUE(locks.Find(row, lock));
      EXPECT_EQ(lock->Owner(), holder.first) << row;
      EXPECT_EQ(lock->KeepTransaction(), holder.second) << row;
    }
    for (TZQBRowLock* lock : handedBack) delete lock;
  }
}

// Locking and unlocking one row at a time, as a cursor does while it
// changes rows, makes and frees nothing but the lock's record.
TEST(RowLocksTest, OneRowAtATimeAllocatesOnlyItsRecord) {
  TZQBRowLocks locks;
  TOwner owner;
  const int64_t before = zqbtest::Allocations();
  for (int32_t row = 1; row <= 1000; ++row) {
    locks.Add(&owner, row * 7919, true);
    locks.Remove(row * 7919);
  }
  EXPECT_LE(zqbtest::Allocations() - before, 1000);
  EXPECT_EQ(locks.Count(), 0);
}

}  // namespace

// ---- Reset: nothing to do since the last one --------------------------------

// Every column kind a row value writes in its own way: the integer-wide and
// 64-bit types, a variable UTF-16 text, a byte column, a large object (first
// block 5 in the test BLOB file), a computed column over A and a second
// large object (given no ID where its stream is to outlive a Reset).
class RowResetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    columns.Add(u"A", ZQB_DT_INTEGER);
    columns.Add(u"Name", ZQB_DT_CHAR, ZQB_ST_VARIABLE, 10);
    columns.Add(u"Code", ZQB_DT_BYTES, ZQB_ST_VARIABLE, 6);
    columns.Add(u"S", ZQB_DT_SMALLINT);
    columns.Add(u"L", ZQB_DT_BIGINT);
    columns.Add(u"F", ZQB_DT_FLOAT);
    columns.Add(u"Data", ZQB_DT_BLOB);
    zqbtest::TTestColumn& twice = columns.Add(u"Twice", ZQB_DT_INTEGER);
    twice.FComputed = true;
    columns.Column(0).FReferencing.FColumns.push_back(&twice);
    columns.Add(u"Kept", ZQB_DT_BLOB);
    columns.Layout();
    row = std::make_unique<TTestRowValues>(1, columns);
    row->FEvaluate = [this](TZQBExprToken*, TZQBValue* Result) {
      TZQBValue* a = row->Items(0);
      if (a->Null())
        Result->SetNull(true);
      else
        Result->SetAsInteger(a->AsInteger() * 2);
    };
    row->FBlobFile[5] = {'b', 'l', 'o', 'b'};
    uint8_t* slot = row->FBuffer.Memory() + columns.Column(6).RowOffset();
    const int32_t block = 5;
    const int32_t size = 4;
    slot[0] = 1;
    std::memcpy(slot + 1, &block, 4);
    std::memcpy(slot + 5, &size, 4);
  }

  TZQBRowValue* Value(int32_t Index) { return row->RowValue(Index); }
  TZQBStaticRowValue* Static(int32_t Index) {
    return static_cast<TZQBStaticRowValue*>(row->Items(Index));
  }
  auto* Twice() { return static_cast<TZQBComputedRowValue*>(row->Items(7)); }

  // What a Reset clears and has not cleared yet, position by position.
  std::string Pending() {
    std::string pending;
    for (int32_t i = 0; i < row->Count(); ++i) {
      if (Value(i)->Modified()) pending += "modified " + std::to_string(i) + "; ";
      if (i == 7) {
        if (Twice()->Evaluated()) pending += "evaluated 7; ";
      } else if (Static(i)->BlobStreamLoaded()) {
        pending += "stream " + std::to_string(i) + "; ";
      }
    }
    if (row->Modified()) pending += "row modified";
    return pending;
  }

  TTestColumns columns{1};
  std::unique_ptr<TTestRowValues> row;
};

// A Reset with nothing left from the last one returns at once; every way
// of setting a value, its large-object stream or the computed result must
// give the next Reset its work. Each change comes right after a Reset, so
// the flag a change sets is the only reason the second Reset does anything.
TEST_F(RowResetTest, EverySetterGivesTheNextResetItsWork) {
  struct Case {
    const char* Name;
    std::function<void()> Change;
  };
  TZQBMemoryStream bytes(1);
  bytes.Write("xyz", 3);
  std::unique_ptr<TZQBValue> seven(NewInteger(7));
  std::unique_ptr<TZQBValue> text(new TZQBContainedValue(1));
  text->SetDataType(ZQB_DT_CHAR);
  text->SetAsString(u"ulm");
  std::unique_ptr<TZQBValue> real(new TZQBContainedValue(1));
  real->SetDataType(ZQB_DT_FLOAT);
  real->SetAsDouble(2.5);
  const std::vector<Case> cases = {
      {"SetAsInteger", [&] { Value(0)->SetAsInteger(3); }},
      {"SetInteger", [&] { Value(0)->SetInteger(3); }},
      {"SetNull on a set value", [&] { Value(1)->SetNull(true); }},
      {"SetNullFlag", [&] { Value(3)->SetNullFlag(false); }},
      {"SetAsString", [&] { Value(1)->SetAsString(u"fig"); }},
      {"SetString", [&] { Value(1)->SetString(u"fig"); }},
      {"SetAnsiString", [&] { Value(1)->SetAnsiString("fig"); }},
      {"SetUnicodeString", [&] { Value(1)->SetUnicodeString(u"fig"); }},
      {"SetBytes", [&] { Value(2)->SetBytes({1, 2}); }},
      {"SetBoolean", [&] { Value(3)->SetBoolean(true); }},
      {"SetSmallInt", [&] { Value(3)->SetSmallInt(4); }},
      {"SetLargeInt", [&] { Value(4)->SetLargeInt(5); }},
      {"SetCurrency", [&] { Value(4)->SetCurrency(5); }},
      {"SetDouble", [&] { Value(5)->SetDouble(1.5); }},
      {"SetBlob", [&] { Value(6)->SetBlob(&bytes, 0); }},
      {"SetAsBytes on a large object", [&] { Value(6)->SetAsBytes({7}); }},
      {"a write through the stream", [&] { Value(6)->BlobStream()->Write("q", 1); }},
      {"a size set through the stream", [&] { Value(6)->BlobStream()->SetSize(1); }},
      {"a read that loads the large object", [&] { EXPECT_EQ(Value(6)->AsBytes().size(), 4u); }},
      {"a character column's stream copy", [&] { Value(1)->BlobStream(); }},
      {"LoadBlobStreams", [&] { row->LoadBlobStreams(); }},
      {"LoadBlobStreamBytes", [&] { Static(6)->LoadBlobStreamBytes(
                                         reinterpret_cast<const uint8_t*>("ab"), 2); }},
      {"Assign, in place", [&] { Value(0)->Assign(seven.get()); }},
      {"Assign, text in place", [&] { Value(1)->Assign(text.get()); }},
      {"Assign, another type", [&] { Value(0)->Assign(real.get()); }},
      {"Assign, the same type", [&] { Value(5)->Assign(real.get()); }},
      {"AssignCopying", [&] { EXPECT_TRUE(Static(0)->AssignCopying(seven.get())); }},
      {"CopySmallInt", [&] { EXPECT_TRUE(Static(3)->CopySmallInt(2)); }},
      {"CopyInteger", [&] { EXPECT_TRUE(Static(0)->CopyInteger(2)); }},
      {"CopyLargeInt", [&] { EXPECT_TRUE(Static(4)->CopyLargeInt(2)); }},
      {"CopyUnits", [&] { EXPECT_TRUE(Static(1)->CopyUnits(u"ab", 2)); }},
      {"Clear of a value", [&] { Value(4)->Clear(); }},
      {"Load of a value",
       [&] {
         TZQBMemoryStream stream(1);
         seven->Save(stream);
         stream.Position(0);
         Value(0)->Load(stream);
       }},
      {"LoadRaw", [&] {
         const int32_t raw = 11;
         Value(0)->LoadRaw(&raw, false);
       }},
      {"SetModified of a value", [&] { Value(2)->SetModified(true); }},
      {"SetModified of the row", [&] { row->SetModified(true); }},
      {"Assign from a plain list",
       [&] {
         TZQBValues plain(1);
         plain.Add(NewInteger(8));
         row->Assign(&plain);
       }},
      {"Load of the row with its flags",
       [&] {
         TZQBMemoryStream stream(1);
         row->SetModified(true);
         row->Save(stream, true);
         row->Reset();
         stream.Position(0);
         row->Load(stream, true);
       }},
      {"a read of the computed column", [&] { EXPECT_EQ(Twice()->AsInteger(), 2); }},
      {"Load of the computed column",
       [&] {
         TZQBMemoryStream stream(1);
         seven->Save(stream);
         stream.Position(0);
         Twice()->Load(stream);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every column set and saved as a stored row holds them, none modified.
    row->Items(0)->SetAsInteger(1);
    row->Items(1)->SetAsString(u"ab");
    row->Reset();
    ASSERT_EQ(Pending(), "");
    row->Reset();  // nothing to do
    c.Change();
    EXPECT_NE(Pending(), "");
    row->Reset();
    EXPECT_EQ(Pending(), "");
  }
}

// A Reset that leaves state behind (the stream of a column without an ID,
// a computed result while it is being evaluated) leaves the next Reset its
// work: the later one still clears it once it can.
TEST_F(RowResetTest, AResetThatKeepsStateLeavesItToTheNext) {
  columns.Column(8).FID = 0;
  row->FBlobFile[6] = {'k'};
  uint8_t* slot = row->FBuffer.Memory() + columns.Column(8).RowOffset();
  const int32_t block = 6;
  const int32_t size = 1;
  slot[0] = 1;
  std::memcpy(slot + 1, &block, 4);
  std::memcpy(slot + 5, &size, 4);
  EXPECT_EQ(Value(8)->AsBytes(), (TZQBBytes{'k'}));
  row->Reset();
  EXPECT_TRUE(Static(8)->BlobStreamLoaded());
  columns.Column(8).FID = 9;
  row->Reset();
  EXPECT_FALSE(Static(8)->BlobStreamLoaded());

  // The expression resets the row it is evaluated on.
  row->Items(0)->SetAsInteger(4);
  row->FEvaluate = [this](TZQBExprToken*, TZQBValue* Result) {
    row->Reset();
    Result->SetAsInteger(row->Items(0)->AsInteger() * 2);
  };
  EXPECT_EQ(Twice()->AsInteger(), 8);
  EXPECT_TRUE(Twice()->Evaluated());
  row->Reset();
  EXPECT_FALSE(Twice()->Evaluated());
  EXPECT_EQ(row->FEvaluations, 1);
}
