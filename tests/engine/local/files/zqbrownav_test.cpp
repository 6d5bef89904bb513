// Row-order navigator: positions and flags of every move in both directions,
// on an empty file, over deleted rows, GotoNumber clamping, Search passing
// over deleted rows, and rows handed back after errors.
#include "engine/local/files/zqbrownav.h"

#include <gtest/gtest.h>

#include <functional>

#include "engine/values/zqbvalue.h"
#include "engine/values/zqbvaluelist.h"
#include "tests/engine/local/files/zqblocaltest.h"

using namespace zqblocaltest;

namespace {

class RowNavigatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Files.Initialize();
    Table = std::make_unique<TTestTable>(Files, Settings);
    Rows = Table->CreateRowFile();
    Nav = std::make_unique<TZQBRowsetNavigator>(Rows.get());
  }
  void TearDown() override {
    Nav.reset();
    Rows.reset();
  }

  void InsertRows(int32_t Count) {
    TNewRow row(*Table);
    for (int32_t i = 1; i <= Count; ++i) {
      int32_t number = 0, counter = 0;
      Nav->Insert(Rows->GetLastVersion(), row.Set(i, u"n" + std::u16string(1, char16_t(u'0' + i)), i),
                  number, counter);
    }
    Rows->FlushFile(false);
  }
  void Delete(int32_t Number) {
    int32_t counter = 0;
    Nav->Delete(nullptr, Number, counter);
  }
  TPosition After(bool Result) { return {Result, Nav->RowNumber(), Nav->BoF(), Nav->EoF()}; }

  TRecordingMemoryFileManager Files;
  TZQBEngineManagerSettings Settings;
  std::unique_ptr<TTestTable> Table;
  std::unique_ptr<TZQBRowsetManager> Rows;
  std::unique_ptr<TZQBRowsetNavigator> Nav;
  bool Changes = false;
};

TEST_F(RowNavigatorTest, AnEmptyFileHasNoRowAndBothFlags) {
  EXPECT_EQ(After(Nav->First(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(After(Nav->Prior(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(After(Nav->Last(Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(After(Nav->GotoNumber(1, 1, Changes)), (TPosition{false, 0, true, true}));
  EXPECT_EQ(Nav->Search(nullptr, 0, false, Changes), 1);
  EXPECT_FALSE(Changes);
}

TEST_F(RowNavigatorTest, MovesInBothDirectionsSetTheFlagsAtTheEnds) {
  InsertRows(3);
  EXPECT_EQ(Nav->RowCount(), 3);
  EXPECT_EQ(After(Nav->First(Changes)), (TPosition{true, 1, true, false}));
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{true, 2, false, false}));
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{true, 3, false, false}));
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{false, 3, false, true}));  // keeps the row
  EXPECT_EQ(Nav->RowValues()->Items(1)->AsString(), u"n3");
  EXPECT_EQ(After(Nav->Prior(Changes)), (TPosition{true, 2, false, false}));
  EXPECT_EQ(After(Nav->Prior(Changes)), (TPosition{true, 1, false, false}));
  EXPECT_EQ(After(Nav->Prior(Changes)), (TPosition{false, 1, true, false}));  // keeps the row
  EXPECT_EQ(After(Nav->Last(Changes)), (TPosition{true, 3, false, true}));
  EXPECT_EQ(After(Nav->GotoNumber(0, 1, Changes)), (TPosition{true, 1, true, false}));
  EXPECT_EQ(After(Nav->GotoNumber(2, 0, Changes)), (TPosition{true, 2, false, false}));
  EXPECT_EQ(After(Nav->GotoNumber(99, 2, Changes)), (TPosition{true, 3, false, true}));
  Nav->GotoSequenceNumber(2, Changes);
  EXPECT_EQ(After(true), (TPosition{true, 2, false, false}));
  Nav->ResetPosition();
  EXPECT_EQ(Nav->RowNumber(), 0);
  EXPECT_FALSE(Changes);
}

TEST_F(RowNavigatorTest, MovesDoNotSkipDeletedRowsButSearchDoes) {
  InsertRows(4);
  Delete(1);
  Delete(3);
  Rows->FlushFile(false);
  EXPECT_EQ(Nav->RowCount(), 2);
  EXPECT_EQ(After(Nav->First(Changes)), (TPosition{true, 1, true, false}));
  EXPECT_EQ(Nav->Row()->Status(), 1);
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{true, 2, false, false}));
  EXPECT_EQ(After(Nav->Next(Changes)), (TPosition{true, 3, false, false}));
  EXPECT_EQ(Nav->Row()->Status(), 1);
  EXPECT_EQ(After(Nav->Last(Changes)), (TPosition{true, 4, false, true}));
  // Search: the deleted row's values no longer match; a live row does.
  TZQBValues search(1);
  auto* id = new TZQBContainedValue(1);
  id->SetDataType(ZQB_DT_INTEGER);
  search.Add(id);
  search.Items(0)->SetAsInteger(3);
  EXPECT_EQ(Nav->Search(&search, 0, false, Changes), 1);
  search.Items(0)->SetAsInteger(2);
  EXPECT_EQ(Nav->Search(&search, 0, false, Changes), 0);
  EXPECT_EQ(After(true), (TPosition{true, 2, false, false}));
  // No match: the last acceptable row becomes current with EOF.
  search.Items(0)->SetAsInteger(77);
  EXPECT_EQ(Nav->Search(&search, 0, false, Changes), 1);
  EXPECT_EQ(After(true), (TPosition{true, 4, false, true}));
}

TEST_F(RowNavigatorTest, ARowWithTheSameNumberVersionAndCounterIsNotCopiedAgain) {
  InsertRows(2);
  ASSERT_TRUE(Nav->First(Changes));
  Nav->RowValues()->Items(1)->SetAsString(u"local");  // the navigator's own copy
  ASSERT_TRUE(Nav->GotoNumber(1, 0, Changes));
  EXPECT_EQ(Nav->RowValues()->Items(1)->AsString(), u"local");
  int32_t counter = 0;
  TNewRow row(*Table);
  Nav->Update(row.Set(1, u"stored", 1), 1, counter);
  EXPECT_EQ(counter, 2);
  ASSERT_TRUE(Nav->GotoNumber(1, 0, Changes));
  EXPECT_EQ(Nav->RowValues()->Items(1)->AsString(), u"stored");
}

// After a write the navigator's copy stands for the stored row only while
// the cache holds that row with the copy's number, status, version and
// update counter: the position then settles as GotoNumber's would, the copy
// kept and the row not taken into use; otherwise nothing changes.
TEST_F(RowNavigatorTest, ACopyMatchingTheCachedRowSettlesWithoutTakingTheRow) {
  InsertRows(3);
  struct TCase {
    const char* Name;
    std::function<void()> After;  // run once the navigator is on row 3
    bool Settles;
  };
  const TCase cases[] = {
      {"the cached row as copied", [] {}, true},
      {"the stored row updated since",
       [&] {
         TZQBRowsetNavigator other(Rows.get());
         TNewRow row(*Table);
         int32_t counter = 0;
         other.Update(row.Set(3, u"stored", 3), 3, counter);
       },
       false},
      {"the row no longer cached", [&] { Rows->ClearCache(false); }, false},
      {"no row", [&] { Nav->ResetPosition(); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Nav->Last(Changes));
    Nav->RowValues()->Items(1)->SetAsString(u"local");  // the navigator's own copy
    c.After();
    const TPosition before = After(true);
    const int64_t hits = Rows->Hits();
    EXPECT_EQ(Nav->SettleOnCachedRow(), c.Settles);
    if (c.Settles) {
      EXPECT_EQ(After(true), (TPosition{true, 3, false, false}));
      EXPECT_EQ(Nav->RowValues()->Items(1)->AsString(), u"local");
      EXPECT_EQ(Rows->Hits(), hits + 1);
      ASSERT_NE(Rows->FindCachedBuffer(3), nullptr);
      EXPECT_EQ(Rows->FindCachedBuffer(3)->UseCount(), 0);
    } else {
      EXPECT_EQ(After(true), before);
      EXPECT_EQ(Rows->Hits(), hits);
    }
    Rows->FlushFile(false);
  }
}

// GotoNumber takes a cached row as a retrieval from the cache takes it (one
// hit, no read, the row handed back); a cached row that is not live still
// has its status checked, and a row not cached is read.
TEST_F(RowNavigatorTest, GotoNumberTakesACachedRowAsARetrievalDoes) {
  InsertRows(4);
  Delete(3);
  Rows->FlushFile(false);
  struct TCase {
    const char* Name;
    int32_t Number;
    std::function<void()> Before;
    int32_t Hits;
    int32_t Reads;
    uint8_t Status;
    int32_t Error;
  };
  const TCase cases[] = {
      {"a cached live row", 2, [] {}, 1, 0, ZQBRowStatusLive, 0},
      {"a cached deleted row", 3, [] {}, 1, 0, ZQBRowStatusDeleted, 0},
      {"a row not cached", 4, [&] { Rows->ClearCache(false); }, 0, 1, ZQBRowStatusLive, 0},
      {"a cached row of a damaged status", 1,
       [&] { static_cast<TZQBRowsetRow*>(Rows->FindCachedBuffer(1))->SetStatus(7); }, 1, 0, 7,
       601},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(Nav->GotoNumber(c.Number, 0, Changes));  // cached
    ASSERT_TRUE(Nav->GotoNumber(c.Number == 1 ? 2 : 1, 0, Changes));
    c.Before();
    const int64_t hits = Rows->Hits();
    const int64_t reads = Rows->Reads();
    if (c.Error != 0) {
      EXPECT_EQ(ErrorCodeOf([&] { Nav->GotoNumber(c.Number, 0, Changes); }), c.Error);
    } else {
      EXPECT_EQ(After(Nav->GotoNumber(c.Number, 0, Changes)),
                (TPosition{true, c.Number, false, false}));
      EXPECT_EQ(Nav->Row()->Status(), c.Status);
      if (c.Status == ZQBRowStatusLive)
        EXPECT_EQ(Nav->RowValues()->Items(1)->AsString(),
                  u"n" + std::u16string(1, char16_t(u'0' + c.Number)));
    }
    EXPECT_FALSE(Changes);
    EXPECT_EQ(Rows->Hits(), hits + c.Hits);
    EXPECT_EQ(Rows->Reads(), reads + c.Reads);
    ASSERT_NE(Rows->FindCachedBuffer(c.Number), nullptr);
    EXPECT_EQ(Rows->FindCachedBuffer(c.Number)->UseCount(), 0);
  }
}

TEST_F(RowNavigatorTest, RowsAreHandedBackWhenAnOperationFails) {
  InsertRows(2);
  TNewRow row(*Table);
  row.FValues.FFailBlobWrites = true;
  TZQBRowValues* values = row.Set(9, u"x", 9);
  values->Items(3)->SetAsBytes(TZQBBytes{1, 2, 3});
  int32_t number = 0, counter = 0;
  EXPECT_EQ(ErrorCodeOf([&] { Nav->Insert(3, values, number, counter); }), 601);
  EXPECT_EQ(ErrorCodeOf([&] { Nav->Update(values, 2, counter); }), 601);
  for (int32_t n = 1; n <= Rows->LastNumber(); ++n)
    if (TZQBTableFileBuffer* b = Rows->FindCachedBuffer(n)) {
      EXPECT_EQ(b->UseCount(), 0) << n;
    }
  // A flush must not meet a buffer still in use.
  EXPECT_EQ(ErrorCodeOf([&] { Rows->FlushFile(false); }), 0);
}

}  // namespace
