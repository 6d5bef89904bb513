// Steps of an indexed cursor inside a key range: a step from an entry found
// inside the range tests only the end it moves towards, and a step to the
// next row of the same key tests nothing. The rows and their order must be
// those of the range whatever the walk: forward, backward, back and forth,
// across leaves, on ranges whose ends fall on keys with many rows, between
// keys, past the last key and between two neighbouring keys; and a write to
// the index between two steps, or another range, makes no step trust an
// entry of before.
//
//   Tags  ID INTEGER primary key, Tag VARCHAR(10), 3,000 rows: row i has
//         the tag "t" followed by i % 50 in two digits, so each of the 50
//         tags holds 60 rows (one key entry with 60 row entries, the range
//         of ten tags spanning several leaves); index ByTag on Tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/zqbbitmap.h"
#include "engine/local/cursors/zqbindexedcursor.h"
#include "engine/local/tables/zqbtablemgr.h"
#include "platform/zqbpltext.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

constexpr int32_t kRows = 3000;
constexpr int32_t kTags = 50;

std::u16string TagText(int32_t Tag) {
  char text[8];
  std::snprintf(text, sizeof text, "t%02d", Tag);
  return zqbpl::Utf8ToUtf16(text);
}

class CursorRangeSteps : public TCursorWorld {
 protected:
  void SetUp() override {
    TZQBBaseTable* tags = Session().World.CreateTable(
        "CREATE TABLE \"Tags\" (ID INTEGER, Tag VARCHAR(10), CONSTRAINT pk_tags PRIMARY KEY (ID))");
    TCursorSession::AddIndex(tags, u"ByTag", {u"Tag"}, 0);
    auto writer = Session().Cursor(u"Tags", true);
    auto* manager = static_cast<TZQBTableManager*>(writer->TableManager());
    manager->BeginBatchUpdate();
    for (int32_t i = 1; i <= kRows; ++i) Insert(writer.get(), i, TagText(i % kTags));
    manager->EndBatchUpdate();
  }

  static void Insert(TZQBCursor* Cursor, int32_t ID, const std::u16string& Tag) {
    TRow row(Cursor);
    Cursor->InitializeRow(row.get());
    row[u"ID"]->SetAsInteger(ID);
    row[u"Tag"]->SetAsString(Tag);
    ASSERT_TRUE(Cursor->Insert(row.get()));
  }

  // Row ID (its row number: the rows were written in ID order) takes Tag,
  // written by a cursor of its own.
  void SetTag(int32_t ID, const std::u16string& Tag) {
    auto writer = Session().Cursor(u"Tags", true);
    writer->SetRowNumber(ID);
    TRow row(writer.get());
    writer->GetCurrentRow(row.get(), true);
    ASSERT_EQ(row[u"ID"]->AsInteger(), ID);
    row[u"Tag"]->SetAsString(Tag);
    ASSERT_TRUE(writer->Update(row.get()));
  }

  std::unique_ptr<TZQBLocalCursor> OpenByTag() {
    auto cursor = Session().Cursor(u"Tags", true, true);
    cursor->SetActiveIndexName(u"ByTag");
    return cursor;
  }

  static void SetRange(TZQBCursor* Cursor, const std::u16string& Start, const std::u16string& End) {
    TZQBContainedCursorKeyValues start(Cursor);
    start.SetCount(1);
    start.Items(0)->SetAsString(Start);
    TZQBContainedCursorKeyValues end(Cursor);
    end.SetCount(1);
    end.Items(0)->SetAsString(End);
    Cursor->SetRange(&start, &end);
  }

  static int32_t CurrentID(TZQBCursor* Cursor) {
    TRow row(Cursor);
    Cursor->GetCurrentRow(row.get(), false);
    return row->Number() == 0 ? 0 : row[u"ID"]->AsInteger();
  }

  // The IDs of First..EoF, or Last..BoF.
  static std::vector<int32_t> Walk(TZQBCursor* Cursor, bool Forward) {
    std::vector<int32_t> ids;
    for (Forward ? Cursor->First() : Cursor->Last(); !(Forward ? Cursor->EoF() : Cursor->BoF());
         Forward ? Cursor->Next() : Cursor->Prior()) {
      ids.push_back(CurrentID(Cursor));
      if (ids.size() > size_t(kRows) + 1) break;
    }
    return ids;
  }
};

// The rows of tags First..Last in index order: tag by tag, each tag's rows
// in the order they were written (their IDs rising).
std::vector<int32_t> RowsOfTags(int32_t First, int32_t Last) {
  std::vector<int32_t> ids;
  for (int32_t tag = First; tag <= Last; ++tag)
    for (int32_t id = tag == 0 ? kTags : tag; id <= kRows; id += kTags) ids.push_back(id);
  return ids;
}

TEST_F(CursorRangeSteps, EveryWalkOfARangeGivesItsRowsInIndexOrder) {
  struct TCase {
    const char16_t* Start;
    const char16_t* End;
    int32_t FirstTag;  // -1: no row
    int32_t LastTag;
  };
  const TCase cases[] = {
      {u"t10", u"t19", 10, 19},   // both ends on keys of 60 rows
      {u"t105", u"t195", 11, 19},  // both ends between keys
      {u"t07", u"t07", 7, 7},      // one key: every step stays on it
      {u"t48", u"t99", 48, 49},    // past the last key
      {u"a", u"t01", 0, 1},        // before the first key
      {u"t105", u"t109", -1, -1},  // between two neighbouring keys
  };
  auto cursor = OpenByTag();
  for (const TCase& c : cases) {
    SCOPED_TRACE(zqbpl::Utf16ToUtf8(std::u16string(c.Start) + u".." + c.End));
    SetRange(cursor.get(), c.Start, c.End);
    const std::vector<int32_t> expected =
        c.FirstTag < 0 ? std::vector<int32_t>{} : RowsOfTags(c.FirstTag, c.LastTag);
    EXPECT_EQ(cursor->RowCount(), int32_t(expected.size()));
    EXPECT_EQ(Walk(cursor.get(), true), expected);
    const std::vector<int32_t> backward(expected.rbegin(), expected.rend());
    EXPECT_EQ(Walk(cursor.get(), false), backward);
    if (expected.empty()) continue;

    // Back and forth: seven steps on, three back, to the end and past it,
    // then back from there to the start and past it.
    cursor->First();
    size_t at = 0;
    for (int32_t round = 0; !cursor->EoF() && round < 1000; ++round) {
      for (int32_t i = 0; i < 7 && !cursor->EoF(); ++i) {
        cursor->Next();
        if (!cursor->EoF()) ++at;
      }
      if (cursor->EoF()) break;
      ASSERT_EQ(CurrentID(cursor.get()), expected[at]);
      for (int32_t i = 0; i < 3 && at > 0; ++i) {
        cursor->Prior();
        --at;
      }
      ASSERT_EQ(CurrentID(cursor.get()), expected[at]);
    }
    ASSERT_EQ(at, expected.size() - 1);
    EXPECT_EQ(CurrentID(cursor.get()), expected.back());
    for (size_t i = expected.size() - 1; i > 0; --i) {
      cursor->Prior();
      ASSERT_FALSE(cursor->BoF());
      ASSERT_EQ(CurrentID(cursor.get()), expected[i - 1]);
    }
    cursor->Prior();
    EXPECT_TRUE(cursor->BoF());
    EXPECT_EQ(CurrentID(cursor.get()), expected.front());
  }
}

TEST_F(CursorRangeSteps, AWriteOrAnotherRangeBetweenStepsLeavesTheRowsOfTheRange) {
  auto cursor = OpenByTag();
  SetRange(cursor.get(), u"t10", u"t19");
  const std::vector<int32_t> expected = RowsOfTags(10, 19);
  cursor->First();
  for (size_t i = 0; i < 100; ++i) cursor->Next();
  ASSERT_EQ(CurrentID(cursor.get()), expected[100]);

  // Rows written before the range and after it, between two steps.
  {
    auto writer = Session().Cursor(u"Tags", true);
    Insert(writer.get(), kRows + 1, u"t05");
    Insert(writer.get(), kRows + 2, u"t25");
  }
  std::vector<int32_t> rest;
  for (cursor->Next(); !cursor->EoF() && rest.size() <= expected.size(); cursor->Next())
    rest.push_back(CurrentID(cursor.get()));
  EXPECT_EQ(rest, std::vector<int32_t>(expected.begin() + 101, expected.end()));
  for (size_t i = 0; i < 50; ++i) cursor->Prior();
  EXPECT_EQ(CurrentID(cursor.get()), expected[expected.size() - 51]);

  // A narrower range while the cursor stands on a row outside it, then a
  // wider one while it stands on a row inside the new range's first key.
  SetRange(cursor.get(), u"t12", u"t13");
  const std::vector<int32_t> narrow = RowsOfTags(12, 13);
  EXPECT_EQ(Walk(cursor.get(), true), narrow);
  EXPECT_EQ(Walk(cursor.get(), false), std::vector<int32_t>(narrow.rbegin(), narrow.rend()));
  cursor->First();
  SetRange(cursor.get(), u"t11", u"t14");
  EXPECT_EQ(Walk(cursor.get(), true), RowsOfTags(11, 14));
  cursor->CancelRange();
  EXPECT_EQ(cursor->RowCount(), kRows + 2);
}

// A sequence range (the positions of the index order, as RANGE cuts an
// ordered result) ends at its last position, also inside a tag of 60 rows
// whose later rows share the last row's key, across leaves and past the
// last key; its start may lie inside a tag too.
TEST_F(CursorRangeSteps, ASequenceRangeGivesTheRowsOfItsPositionsInsideTiesAndAcrossLeaves) {
  struct TCase {
    int32_t Start;
    int32_t End;
  };
  const TCase cases[] = {
      {1, 100},      // ends on the 40th of tag 1's 60 rows
      {61, 120},     // exactly tag 1
      {30, 1000},    // starts inside tag 0, many leaves
      {2990, 3100},  // past the last position
      {3000, 3000},  // the last row alone
      {3001, 3005},  // no row
  };
  const std::vector<int32_t> order = RowsOfTags(0, kTags - 1);
  auto cursor = OpenByTag();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Start) + ".." + std::to_string(c.End));
    cursor->SetSequenceRange(c.Start, c.End);
    std::vector<int32_t> expected;
    for (int32_t p = c.Start; p <= std::min(c.End, kRows); ++p)
      expected.push_back(order[size_t(p - 1)]);
    EXPECT_EQ(cursor->RowCount(), int32_t(expected.size()));
    EXPECT_EQ(Walk(cursor.get(), true), expected);
    EXPECT_EQ(Walk(cursor.get(), false), std::vector<int32_t>(expected.rbegin(), expected.rend()));
    cursor->CancelSequenceRange();
  }
  EXPECT_EQ(cursor->RowCount(), kRows);
}

// A sequence range whose ends split no tag (its rows are exactly those of
// its first to its last key) makes no filter bitmap: the index walk alone
// keeps to its keys. Its rows, count and walks are those of the same range
// with the bitmap made; a range whose end or start falls inside a tag, a
// user filter inside the range and a static cursor keep the bitmap.
TEST_F(CursorRangeSteps, ASequenceRangeOfWholeKeysGivesItsRowsWithoutTheBitmap) {
  struct TCase {
    int32_t Start;
    int32_t End;
    bool ByKeys;
  };
  const TCase cases[] = {
      {1, 60, true},        // tag 0
      {61, 120, true},      // tag 1
      {61, 2940, true},     // tags 1 to 48, across many leaves
      {2941, 3100, true},   // the last tag, past the last position
      {1, 100, false},      // ends inside tag 1
      {30, 60, false},      // starts inside tag 0
      {3001, 3005, false},  // no row
  };
  const std::vector<int32_t> order = RowsOfTags(0, kTags - 1);
  auto cursor = OpenByTag();
  auto withBitmap = OpenByTag();
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Start) + ".." + std::to_string(c.End));
    cursor->SetSequenceRange(c.Start, c.End);
    EXPECT_EQ(cursor->RowsByRange(), c.ByKeys);
    withBitmap->SetSequenceRange(c.Start, c.End);
    ASSERT_NE(withBitmap->FilterBitmap(), nullptr);
    EXPECT_FALSE(withBitmap->RowsByRange());
    std::vector<int32_t> expected;
    for (int32_t p = c.Start; p <= std::min(c.End, kRows); ++p)
      expected.push_back(order[size_t(p - 1)]);
    EXPECT_EQ(withBitmap->FilterBitmap()->TotalBitsSet(), int32_t(expected.size()));
    for (TZQBLocalCursor* each : {cursor.get(), withBitmap.get()}) {
      EXPECT_EQ(each->RowCount(), int32_t(expected.size()));
      EXPECT_EQ(Walk(each, true), expected);
      EXPECT_EQ(Walk(each, false), std::vector<int32_t>(expected.rbegin(), expected.rend()));
    }
    // Seeks land alike: a row inside the range and one outside it by row
    // number, and a position of the range.
    for (const int32_t id : {expected.empty() ? 1 : expected[expected.size() / 2], 1, kRows}) {
      cursor->SetRowNumber(id);
      withBitmap->SetRowNumber(id);
      EXPECT_EQ(CurrentID(cursor.get()), CurrentID(withBitmap.get())) << id;
      EXPECT_EQ(cursor->EoF(), withBitmap->EoF()) << id;
      EXPECT_EQ(cursor->BoF(), withBitmap->BoF()) << id;
    }
    cursor->SetToSequenceNumber(2);
    withBitmap->SetToSequenceNumber(2);
    EXPECT_EQ(CurrentID(cursor.get()), CurrentID(withBitmap.get()));
    EXPECT_EQ(cursor->RowsByRange(), c.ByKeys);
    cursor->CancelSequenceRange();
    withBitmap->CancelSequenceRange();
    EXPECT_FALSE(cursor->RowsByRange());
  }
  EXPECT_EQ(cursor->RowCount(), kRows);

  // Asked whether a row is in the filters, the cursor makes the bitmap.
  cursor->SetSequenceRange(61, 120);
  ASSERT_TRUE(cursor->RowsByRange());
  EXPECT_TRUE(cursor->RowInFilter(RowsOfTags(1, 1).back()));
  EXPECT_FALSE(cursor->RowsByRange());
  EXPECT_FALSE(cursor->RowInFilter(kTags));
  EXPECT_FALSE(cursor->RowInFilter(2));
  EXPECT_EQ(Walk(cursor.get(), true), RowsOfTags(1, 1));
  cursor->CancelSequenceRange();

  // A user filter inside the range takes rows out: the bitmap is made, and
  // again without the filter the keys give the rows.
  cursor->SetSequenceRange(61, 120);
  ASSERT_TRUE(cursor->RowsByRange());
  const int32_t filter = cursor->CreateFilter(u"\"ID\" > 1000", false, false, false);
  cursor->ActivateFilter(filter);
  EXPECT_FALSE(cursor->RowsByRange());
  std::vector<int32_t> above;
  for (int32_t id : RowsOfTags(1, 1))
    if (id > 1000) above.push_back(id);
  EXPECT_EQ(cursor->RowCount(), int32_t(above.size()));
  EXPECT_EQ(Walk(cursor.get(), true), above);
  cursor->DropFilter(filter);
  EXPECT_TRUE(cursor->RowsByRange());
  EXPECT_EQ(Walk(cursor.get(), true), RowsOfTags(1, 1));

  // A static cursor keeps its rows in a bitmap.
  cursor->SetStatic(true);
  EXPECT_FALSE(cursor->RowsByRange());
  EXPECT_EQ(Walk(cursor.get(), true), RowsOfTags(1, 1));
  EXPECT_EQ(Walk(cursor.get(), false), [] {
    std::vector<int32_t> rows = RowsOfTags(1, 1);
    std::reverse(rows.begin(), rows.end());
    return rows;
  }());
  cursor->SetStatic(false);
}

// A write between two steps of a sequence range of whole keys: the range's
// rows are found again (its ends may now split a key), and the walk goes on
// from the cursor's row.
TEST_F(CursorRangeSteps, AWriteBetweenStepsOfASequenceRangeOfWholeKeysGivesTheNewPositions) {
  auto cursor = OpenByTag();
  cursor->SetSequenceRange(61, 120);  // tag 1
  ASSERT_TRUE(cursor->RowsByRange());
  const std::vector<int32_t> tag1 = RowsOfTags(1, 1);
  cursor->First();
  for (size_t i = 0; i < 9; ++i) cursor->Next();
  ASSERT_EQ(CurrentID(cursor.get()), tag1[9]);
  // A row of tag 0 moves past tag 1: tag 0 keeps 59 rows, so positions
  // 61..120 are tag 1's second to last rows and tag 2's first.
  SetTag(kTags, u"t03");
  std::vector<int32_t> expected(tag1.begin() + 10, tag1.end());
  expected.push_back(RowsOfTags(2, 2).front());
  std::vector<int32_t> rest;
  for (cursor->Next(); !cursor->EoF() && rest.size() <= size_t(kRows); cursor->Next())
    rest.push_back(CurrentID(cursor.get()));
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(cursor->RowCount(), 60);
  // The range now ends inside tag 2: its keys no longer give its rows.
  EXPECT_FALSE(cursor->RowsByRange());

  // The first positions (tag 0's 59 rows and tag 1's first), then a row
  // that comes before every key: First gives it, and the range ends one
  // row earlier.
  cursor->SetSequenceRange(1, 59);
  ASSERT_TRUE(cursor->RowsByRange());
  std::vector<int32_t> first = RowsOfTags(0, 0);
  first.erase(std::find(first.begin(), first.end(), kTags));
  EXPECT_EQ(Walk(cursor.get(), true), first);
  SetTag(7, u"a");
  cursor->First();
  EXPECT_EQ(CurrentID(cursor.get()), 7);
  first.insert(first.begin(), 7);
  first.pop_back();
  EXPECT_EQ(Walk(cursor.get(), true), first);
  EXPECT_EQ(Walk(cursor.get(), false), std::vector<int32_t>(first.rbegin(), first.rend()));
}

// Writes between two steps of a sequence range: the range is the first
// positions of the new order, the walk goes on from its row. A row not yet
// reached leaves for a key past every other (its entry, reached no more,
// must not stop the walk early nor be given), a row from far beyond comes
// in before the cursor's row and pushes the last position's row out, and a
// row beyond the range takes the key of the range's last row (a tie that
// sorts after it by row number: outside).
TEST_F(CursorRangeSteps, AWriteBetweenStepsOfASequenceRangeGivesTheNewFirstPositions) {
  auto cursor = OpenByTag();
  cursor->SetSequenceRange(1, 100);
  const std::vector<int32_t> order = RowsOfTags(0, kTags - 1);
  cursor->First();
  for (size_t i = 0; i < 49; ++i) cursor->Next();
  const int32_t at = CurrentID(cursor.get());
  ASSERT_EQ(at, order[49]);

  SetTag(order[79], u"t99");  // unread, inside the range
  SetTag(2049, u"t00");       // tag 49: lands in tag 0 before the cursor's row
  SetTag(2999, u"t01");       // tag 49: into tag 1, after its last position

  // The new order: by tag, then by row number.
  std::vector<std::pair<std::u16string, int32_t>> rows;
  for (int32_t id = 1; id <= kRows; ++id) rows.emplace_back(TagText(id % kTags), id);
  rows[size_t(order[79] - 1)].first = u"t99";
  rows[2049 - 1].first = u"t00";
  rows[2999 - 1].first = u"t01";
  std::sort(rows.begin(), rows.end());
  std::vector<int32_t> expected;
  bool after = false;
  for (size_t p = 0; p < 100; ++p) {
    if (after) expected.push_back(rows[p].second);
    if (rows[p].second == at) after = true;
  }
  ASSERT_TRUE(after);
  std::vector<int32_t> rest;
  for (cursor->Next(); !cursor->EoF() && rest.size() <= size_t(kRows); cursor->Next())
    rest.push_back(CurrentID(cursor.get()));
  EXPECT_EQ(rest, expected);
  EXPECT_EQ(cursor->RowCount(), 100);
}

}  // namespace
