// The key range that a very selective filter becomes on an indexed cursor:
// with fewer than 2 of every 100 physical rows passing, the active index's
// navigator walks only the keys between the lowest and highest key of the
// filtered rows (First, Last, Next, Prior, the row count and Find), so a
// walk over 50 filtered rows of 10,000 reads about as many index entries as
// the range holds instead of the whole index. The rows and their order are
// those of the filter without the range; a filter passing 2 % keeps the
// plain bitmap walk. The navigator steps are counted by the rows the
// navigators ask the cursor about (RowInFilter).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/cursors/zqblocalfilter.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

constexpr int32_t kRows = 10000;

// An indexed cursor that counts the rows its navigators consider.
class TCountingCursor : public TZQBIndexedLocalCursor {
 public:
  using TZQBIndexedLocalCursor::TZQBIndexedLocalCursor;
  bool RowInFilter(int32_t RowNumber) override {
    ++Considered;
    return TZQBIndexedLocalCursor::RowInFilter(RowNumber);
  }
  int64_t Considered = 0;
};

class TCountingSession : public TCursorSession {
 public:
  using TCursorSession::TCursorSession;
  std::unique_ptr<TZQBCursor> CreateLocalCursor(TZQBVirtualTableManager* Manager,
                                                const std::u16string& CursorName, bool ReadOnly,
                                                bool Exclusive, int32_t ActiveIndex) override {
    if (ActiveIndex < 0)
      return TCursorSession::CreateLocalCursor(Manager, CursorName, ReadOnly, Exclusive,
                                               ActiveIndex);
    auto cursor = std::make_unique<TCountingCursor>(Manager, CursorName, ReadOnly, Exclusive);
    cursor->SetActiveIndex(ActiveIndex);
    cursor->MapDefaultTableColumns();
    return cursor;
  }
};

// Names fall as the IDs rise, so ByName walks the rows in falling ID order.
std::u16string NameFor(int32_t ID) {
  std::u16string digits = zqbpl::Utf8ToUtf16(std::to_string(100000 - ID));
  return u"N" + digits;
}

class CursorRanges : public ::testing::Test {
 protected:
  void SetUp() override {
    FSession = std::make_unique<TCountingSession>(Files, Folder.Path());
    FSession->BuildTables();
    FSession->BuildPeople();
    auto writer = FSession->Cursor(u"People", true);
    auto* manager = static_cast<TZQBTableManager*>(writer->TableManager());
    manager->BeginBatchUpdate();
    for (int32_t i = 1; i <= kRows; ++i)
      Add(writer.get(), i, NameFor(i), i % 2 == 1 ? u"Lyon" : u"Paris");
    manager->EndBatchUpdate();
  }
  void TearDown() override { FSession.reset(); }

  std::unique_ptr<TZQBLocalCursor> Open(bool Indexed) { return FSession->Cursor(u"People", Indexed); }

  // The IDs of a walk First..EoF (or Last..BoF), with the rows considered.
  static std::vector<int32_t> Walk(TZQBLocalCursor* Cursor, bool Forward, int64_t* Considered) {
    auto* counting = dynamic_cast<TCountingCursor*>(Cursor);
    if (counting != nullptr) counting->Considered = 0;
    std::vector<int32_t> ids;
    TRow row(Cursor);
    for (Forward ? Cursor->First() : Cursor->Last(); !(Forward ? Cursor->EoF() : Cursor->BoF());
         Forward ? Cursor->Next() : Cursor->Prior()) {
      Cursor->GetCurrentRow(row.get(), false);
      ids.push_back(row[u"ID"]->AsInteger());
      if (ids.size() > size_t(kRows)) break;
    }
    if (Considered != nullptr && counting != nullptr) *Considered = counting->Considered;
    return ids;
  }

  static std::unique_ptr<TZQBContainedCursorKeyValues> Key(TZQBCursor* Cursor, int32_t Value) {
    auto key = std::make_unique<TZQBContainedCursorKeyValues>(Cursor);
    key->SetCount(1);
    key->Items(0)->SetAsInteger(Value);
    return key;
  }

  static void Filter(TZQBLocalCursor* Cursor, const std::u16string& Condition) {
    Cursor->ActivateFilter(Cursor->CreateFilter(Condition, false, false, false));
  }

  zqblocktest::TScratchFolder Folder;
  zqblocktest::TSharedOSFileManager Files;
  std::unique_ptr<TCountingSession> FSession;
};

// The odd IDs 5001..5099: 50 rows, every other key of the range between.
const char16_t* const kFiftyRows = u"\"ID\" > 5000 AND \"ID\" <= 5100 AND \"City\" = 'Lyon'";

std::vector<int32_t> OddIDs(bool Rising) {
  std::vector<int32_t> ids;
  for (int32_t id = 5001; id < 5100; id += 2) ids.push_back(id);
  if (!Rising) std::reverse(ids.begin(), ids.end());
  return ids;
}

TEST_F(CursorRanges, AFilterOfFiftyRowsWalksOnlyItsKeyRangeWithTheRowsAndOrderOfTheFilter) {
  // Without an active index the rule does not apply: the rows of the filter
  // in physical order (here the IDs' order).
  auto plain = Open(false);
  Filter(plain.get(), kFiftyRows);
  EXPECT_FALSE(plain->RangeInEffect());
  ASSERT_EQ(Walk(plain.get(), true, nullptr), OddIDs(true));

  auto cursor = Open(true);
  auto* counting = dynamic_cast<TCountingCursor*>(cursor.get());
  ASSERT_NE(counting, nullptr);
  Filter(cursor.get(), kFiftyRows);
  EXPECT_EQ(cursor->RowCount(), 50);
  ASSERT_TRUE(cursor->RangeInEffect());
  ASSERT_NE(cursor->GetRangeStartValues(), nullptr);
  EXPECT_EQ(cursor->GetRangeStartValues()->Items(0)->AsInteger(), 5001);
  EXPECT_EQ(cursor->GetRangeEndValues()->Items(0)->AsInteger(), 5099);

  int64_t considered = 0;
  EXPECT_EQ(Walk(cursor.get(), true, &considered), OddIDs(true));
  // The 99 keys of the range (and the rows the rowset navigator is put on),
  // never the 5,000 keys before it.
  EXPECT_LT(considered, 400);
  EXPECT_EQ(Walk(cursor.get(), false, &considered), OddIDs(false));
  EXPECT_LT(considered, 400);
  EXPECT_EQ(cursor->RowCount(), 50);

  // Find stays inside the range: a key in it is found, one outside it is
  // not, and a nearest match before the range stands on its first row.
  auto key = Key(cursor.get(), 5021);
  counting->Considered = 0;
  EXPECT_TRUE(cursor->Find(key.get(), false, false));
  EXPECT_LT(counting->Considered, 100);
  EXPECT_EQ(Current(cursor.get(), u"ID"), u"5021");
  key->Items(0)->SetAsInteger(5022);  // in the range, not in the filter
  EXPECT_FALSE(cursor->Find(key.get(), false, false));
  key->Items(0)->SetAsInteger(12);
  EXPECT_FALSE(cursor->Find(key.get(), false, false));
  EXPECT_FALSE(cursor->Find(key.get(), true, false));
  EXPECT_EQ(Current(cursor.get(), u"ID"), u"5001");
}

TEST_F(CursorRanges, AnotherActiveIndexMakesTheRangeAgainForItsKeys) {
  auto cursor = Open(true);
  Filter(cursor.get(), kFiftyRows);
  ASSERT_TRUE(cursor->RangeInEffect());
  cursor->SetActiveIndexName(u"ByName");
  ASSERT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->GetRangeStartValues()->Items(0)->AsString(), NameFor(5099));
  EXPECT_EQ(cursor->GetRangeEndValues()->Items(0)->AsString(), NameFor(5001));
  int64_t considered = 0;
  EXPECT_EQ(Walk(cursor.get(), true, &considered), OddIDs(false));
  EXPECT_LT(considered, 400);
  EXPECT_EQ(cursor->RowCount(), 50);
}

TEST_F(CursorRanges, AFilterPassingTwoPercentKeepsTheBitmapWalk) {
  auto cursor = Open(true);
  Filter(cursor.get(), u"\"ID\" > 5000 AND \"ID\" <= 5200");  // 200 rows: 2 %
  EXPECT_EQ(cursor->RowCount(), 200);
  EXPECT_FALSE(cursor->RangeInEffect());
  int64_t considered = 0;
  const std::vector<int32_t> ids = Walk(cursor.get(), true, &considered);
  ASSERT_EQ(ids.size(), 200u);
  for (size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(ids[i], 5001 + int32_t(i));
  // The walk passes every key before the rows.
  EXPECT_GT(considered, 5000);
  const std::vector<int32_t> back = Walk(cursor.get(), false, &considered);
  ASSERT_EQ(back.size(), 200u);
  for (size_t i = 0; i < back.size(); ++i) ASSERT_EQ(back[i], 5200 - int32_t(i));
}

TEST_F(CursorRanges, SetRangeStaysTheRangeInEffectWithAFilterInsideIt) {
  auto cursor = Open(true);
  auto start = Key(cursor.get(), 101);
  auto end = Key(cursor.get(), 200);
  cursor->SetRange(start.get(), end.get());
  ASSERT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->RowCount(), 100);
  Filter(cursor.get(), u"\"City\" = 'Lyon'");
  ASSERT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->GetRangeStartValues()->Items(0)->AsInteger(), 101);
  EXPECT_EQ(cursor->RowCount(), 50);
  int64_t considered = 0;
  const std::vector<int32_t> ids = Walk(cursor.get(), true, &considered);
  ASSERT_EQ(ids.size(), 50u);
  EXPECT_EQ(ids.front(), 101);
  EXPECT_EQ(ids.back(), 199);
  EXPECT_LT(considered, 400);
  cursor->CancelRange();
  EXPECT_EQ(cursor->RowCount(), kRows / 2);
  EXPECT_FALSE(cursor->RangeInEffect());
}

}  // namespace
