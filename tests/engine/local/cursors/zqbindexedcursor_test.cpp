// Indexed local cursor over the People table: key ranges include both ends
// and follow the active index, Find by nearest match and exact key,
// bookmarks of live and deleted rows, and Locate taking an index exactly
// where one fits (leading columns in order, the same case rule) and scanning
// otherwise.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/local/tables/zqbtablemgr.h"
#include "tests/engine/local/cursors/zqbcursorworld.h"

namespace {

using namespace zqbcursortest;

struct TPerson {
  int32_t ID;
  const char16_t* Name;
  const char16_t* City;
};

// IDs out of name order, so index order and row order differ.
const std::vector<TPerson> kPeople = {
    {1, u"Stone", u"Lyon"},  {2, u"D", u"Paris"},     {3, u"Brown", u"Lyon"},
    {4, u"Adams", u"Paris"}, {5, u"Smythe", u"Lyon"}, {6, u"B", u"Nice"},
    {7, u"Davis", u"Paris"}, {8, u"Clark", u"Nice"},  {9, u"Snow", u"Lyon"},
    {10, u"Baker", u"Nice"}, {11, u"Evans", u"Lyon"}, {12, u"Smith", u"Paris"}};

class IndexedCursor : public TCursorWorld {
 protected:
  std::unique_ptr<TZQBLocalCursor> People(const std::u16string& Index = u"") {
    auto cursor = Session().Cursor(u"People", true);
    for (const TPerson& p : kPeople) Add(cursor.get(), p.ID, p.Name, p.City);
    if (!Index.empty()) cursor->SetActiveIndexName(Index);
    return cursor;
  }
  static std::unique_ptr<TZQBContainedCursorKeyValues> Key(
      TZQBCursor* Cursor, const std::vector<std::u16string>& Values) {
    auto key = std::make_unique<TZQBContainedCursorKeyValues>(Cursor);
    key->SetCount(int32_t(Values.size()));
    for (size_t i = 0; i < Values.size(); ++i) key->Items(int32_t(i))->SetAsString(Values[i]);
    return key;
  }
  static std::vector<std::u16string> Names(TZQBCursor* Cursor) {
    std::vector<std::u16string> names;
    for (Cursor->First(); !Cursor->EoF(); Cursor->Next()) names.push_back(Current(Cursor, u"Name"));
    return names;
  }
};

TEST_F(IndexedCursor, SetRangeBToDIncludesBothEndsAndCancelRangeRestoresEveryRow) {
  auto cursor = People(u"ByName");
  auto start = Key(cursor.get(), {u"B"});
  auto end = Key(cursor.get(), {u"D"});
  cursor->SetRange(start.get(), end.get());
  EXPECT_TRUE(cursor->RangeInEffect());
  EXPECT_EQ(Names(cursor.get()),
            (std::vector<std::u16string>{u"B", u"Baker", u"Brown", u"Clark", u"D"}));
  EXPECT_EQ(cursor->RowCount(), 5);
  EXPECT_EQ(cursor->TotalRowCount(), 12);
  cursor->Last();
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"D");
  cursor->Next();
  EXPECT_TRUE(cursor->EoF());
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"D");

  // A row written inside the range is counted, one outside is not.
  Add(cursor.get(), 13, u"Cole", u"Nice");
  Add(cursor.get(), 14, u"Zorn", u"Nice");
  EXPECT_EQ(cursor->RowCount(), 6);

  // Choosing the active index again keeps the range; another index drops it.
  cursor->SetActiveIndexName(u"ByName");
  EXPECT_TRUE(cursor->RangeInEffect());
  cursor->SetActiveIndexName(u"ByCityName");
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(cursor->RowCount(), 14);
  cursor->SetActiveIndexName(u"ByName");
  cursor->SetRange(start.get(), end.get());
  cursor->CancelRange();
  EXPECT_FALSE(cursor->RangeInEffect());
  EXPECT_EQ(Names(cursor.get()).size(), 14u);
}

TEST_F(IndexedCursor, AOneValueRangeOnATwoColumnIndexCoversEveryKeyWithThatFirstValue) {
  auto cursor = People(u"ByCityName");
  auto paris = Key(cursor.get(), {u"PARIS"});  // the index ignores case
  cursor->SetRange(paris.get(), paris.get());
  EXPECT_EQ(Names(cursor.get()),
            (std::vector<std::u16string>{u"Adams", u"D", u"Davis", u"Smith"}));
}

TEST_F(IndexedCursor, FindByNearestMatchAndByExactKey) {
  auto cursor = People(u"ByName");
  struct TCase {
    const char16_t* Search;
    bool Nearest;
    bool Result;
    const char16_t* StandsOn;
  };
  const TCase cases[] = {
      {u"Sm", true, true, u"Smith"},   {u"Sn", true, true, u"Snow"},
      {u"Sa", true, false, u"Smith"},  {u"Smi", true, true, u"Smith"},
      {u"Smith", false, true, u"Smith"}, {u"Smit", false, false, nullptr},
      {u"Clark", false, true, u"Clark"}};
  for (const TCase& c : cases) {
    auto key = Key(cursor.get(), {c.Search});
    EXPECT_EQ(cursor->Find(key.get(), c.Nearest, false), c.Result) << zqbtabletest::U8(c.Search);
    if (c.StandsOn != nullptr) {
      EXPECT_EQ(Current(cursor.get(), u"Name"), c.StandsOn) << zqbtabletest::U8(c.Search);
    }
  }
  // Beyond the last key: the last row, not found.
  auto zz = Key(cursor.get(), {u"Zz"});
  EXPECT_FALSE(cursor->Find(zz.get(), true, false));
}

TEST_F(IndexedCursor, ABookmarkFindsItsRowAgainAndADeletedRowsBookmarkAnswersFalse) {
  auto cursor = People(u"ByName");
  // A second Smith: the bookmark of the ByName index carries the row ID.
  Add(cursor.get(), 20, u"Smith", u"Nice");
  auto sm = Key(cursor.get(), {u"Smith"});
  ASSERT_TRUE(cursor->Find(sm.get(), false, false));
  TRow row(cursor.get());
  row->ResetBookmarkValues();
  cursor->GetCurrentRow(row.get(), false);
  auto bookmark = std::make_unique<TZQBContainedBookmarkValues>(cursor.get());
  bookmark->Assign(row->BookmarkValues());
  const int32_t number = row->Number();
  EXPECT_EQ(bookmark->GetRowID(), row->Values()->Items(0)->AsInteger());

  cursor->First();
  EXPECT_TRUE(cursor->SetToBookmark(bookmark.get()));
  EXPECT_EQ(cursor->RowNumber(), number);

  cursor->GetCurrentRow(row.get(), true);
  ASSERT_TRUE(cursor->Delete(row.get()));
  cursor->First();
  EXPECT_FALSE(cursor->SetToBookmark(bookmark.get()));
  // It stands on the nearest entry, the other Smith.
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Smith");
  EXPECT_NE(cursor->RowNumber(), number);

  // On the primary key the bookmark is the key alone.
  cursor->SetActiveIndex(0);
  auto id = std::make_unique<TZQBContainedBookmarkValues>(cursor.get());
  id->Items(0)->SetAsInteger(7);
  EXPECT_TRUE(cursor->SetToBookmark(id.get()));
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Davis");
  id->Items(0)->SetAsInteger(11);
  ASSERT_TRUE(cursor->SetToBookmark(id.get()));
  cursor->GetCurrentRow(row.get(), false);
  cursor->GetCurrentRow(row.get(), true);
  ASSERT_TRUE(cursor->Delete(row.get()));
  EXPECT_FALSE(cursor->SetToBookmark(id.get()));
}

TEST_F(IndexedCursor, LocateUsesAnIndexExactlyWhereOneFits) {
  auto cursor = People();  // primary-key order
  TRow filterRow(cursor.get());
  cursor->SetFilterRow(filterRow.get());
  int32_t visits = 0;
  cursor->SetOnFilterRow([&](bool& Accept) {
    ++visits;
    Accept = true;
  });
  struct TCase {
    const char16_t* Columns;
    std::vector<std::u16string> Values;
    int32_t PartialLength;
    bool CaseInsensitive;
    bool Indexed;
    bool Result;
    const char16_t* StandsOn;
  };
  const TCase cases[] = {
      // ByName is binary: it serves case-sensitive searches on Name only.
      {u"Name", {u"Smith"}, 0, false, true, true, u"Smith"},
      {u"Name", {u"smith"}, 0, false, true, false, nullptr},
      {u"Name", {u"smith"}, 0, true, false, true, u"Smith"},
      {u"Name", {u"Smy"}, 3, false, true, true, u"Smythe"},
      // ByCityName ignores case: City alone or City then Name, case-insensitive.
      {u"City", {u"nice"}, 0, true, true, true, u"B"},
      {u"City;Name", {u"paris", u"smi"}, 3, true, true, true, u"Smith"},
      {u"City;Name", {u"Paris", u"Smi"}, 3, false, false, true, u"Smith"},
      {u"City;Name", {u"Paris", u"Smx"}, 3, false, false, false, nullptr},
      // Another column order fits no index.
      {u"Name;City", {u"smith", u"paris"}, 0, true, false, true, u"Smith"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zqbtabletest::U8(c.Columns) + " " + zqbtabletest::U8(c.Values[0]));
    auto columns = cursor->GetColumnsForNames(std::u16string(c.Columns));
    EXPECT_EQ(cursor->GetIndexForColumns(columns.get(), c.CaseInsensitive) != nullptr, c.Indexed);
    TZQBContainedCursorColumnValues values(cursor->CharacterSet(), columns.get());
    for (size_t i = 0; i < c.Values.size(); ++i)
      values.Items(int32_t(i))->SetAsString(c.Values[i]);
    cursor->First();
    visits = 0;
    EXPECT_EQ(cursor->Locate(columns.get(), &values, c.PartialLength, c.CaseInsensitive),
              c.Result);
    // A scan visits every row up to the one found, through the filter event;
    // an index search lands on it once.
    if (c.Indexed) {
      EXPECT_LE(visits, 1);
    } else {
      EXPECT_GT(visits, 2);
    }
    if (c.StandsOn != nullptr) {
      EXPECT_EQ(Current(cursor.get(), u"Name"), c.StandsOn);
    }
  }
}

// Inside a key range or a filter a sequence number counts the rows the
// cursor shows, from its first: positions in the second half of the index
// and past the range's rows too (the whole index's count does not number
// them); past the last the cursor stands on it with EOF.
TEST_F(IndexedCursor, SequenceNumbersInsideARangeOrAFilterCountItsOwnRows) {
  struct TCase {
    int32_t Sequence;
    const char16_t* Name;
    bool AtEnd;
  };
  // ByName B .. D: B, Baker, Brown, Clark, D (the index's 2nd to 6th).
  const std::vector<TCase> cases = {{1, u"B", false},     {2, u"Baker", false},
                                    {4, u"Clark", false}, {5, u"D", false},
                                    {6, u"D", true},      {11, u"D", true},
                                    {99, u"D", true}};
  auto cursor = People(u"ByName");
  auto start = Key(cursor.get(), {u"B"});
  auto end = Key(cursor.get(), {u"D"});
  for (bool filtered : {false, true}) {
    SCOPED_TRACE(filtered ? "filter" : "range");
    if (filtered) {
      cursor->CancelRange();
      cursor->ActivateFilter(cursor->CreateFilter(
          u"\"Name\" >= 'B' AND \"Name\" <= 'D'", false, false, false));
    } else {
      cursor->SetRange(start.get(), end.get());
    }
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Sequence);
      cursor->SetToSequenceNumber(c.Sequence);
      EXPECT_EQ(Current(cursor.get(), u"Name"), c.Name);
      EXPECT_EQ(cursor->EoF(), c.AtEnd);
    }
  }
}

TEST_F(IndexedCursor, SequenceNumbersAndRowValuesFollowTheActiveIndex) {
  auto cursor = People(u"ByName");
  cursor->SetToSequenceNumber(3);  // Adams, B, Baker
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Baker");
  cursor->SetToSequenceNumber(0);
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Adams");
  cursor->SetToSequenceNumber(99);
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Stone");
  EXPECT_TRUE(cursor->EoF());

  // The key of a row read elsewhere finds the same row in index order.
  TRow row(cursor.get());
  cursor->SetRowNumber(8);  // Clark, physical row 8
  EXPECT_EQ(cursor->RowNumber(), 8);
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Clark");
  cursor->GetCurrentRow(row.get(), false);
  cursor->First();
  cursor->SetToRowValues(row->Values());
  EXPECT_EQ(cursor->RowNumber(), 8);
  cursor->Next();
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"D");  // the next name, not the next row
}

TEST_F(IndexedCursor, SynchronizeToBookmarkReturnsToTheClientsRowAndItsBoF) {
  auto cursor = People(u"ByName");
  cursor->First();
  TRow row(cursor.get());
  row->ResetBookmarkValues();
  cursor->GetCurrentRow(row.get(), false);
  auto bookmark = std::make_unique<TZQBContainedBookmarkValues>(cursor.get());
  bookmark->Assign(row->BookmarkValues());
  EXPECT_TRUE(cursor->Synchronized());
  cursor->Last();
  cursor->SynchronizeToBookmark(bookmark.get(), true, false);
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Stone");  // synchronized: nothing happens
  cursor->SetSynchronized(false);
  cursor->SynchronizeToBookmark(bookmark.get(), true, false);
  EXPECT_TRUE(cursor->Synchronized());
  EXPECT_EQ(Current(cursor.get(), u"Name"), u"Adams");
  EXPECT_TRUE(cursor->IsBOF());
}

// First again after whatever happened since the last First: the first row
// of the order as it is now, with its current values, and BoF.
TEST_F(IndexedCursor, FirstAgainFindsTheFirstRowAsItIsNow) {
  auto cursor = People(u"ByName");
  auto other = AddSession().Cursor(u"People", true);
  other->SetActiveIndexName(u"ByName");
  auto setCurrent = [](TZQBCursor* Cursor, const std::u16string& Column,
                       const std::u16string& Value) {
    TRow row(Cursor);
    Cursor->GetCurrentRow(row.get(), true);
    row[Column]->SetAsString(Value);
    ASSERT_TRUE(Cursor->Update(row.get()));
  };
  struct TCase {
    const char* What;
    std::function<void()> Between;
    const char16_t* Name;
    const char16_t* City;
  };
  const TCase cases[] = {
      {"nothing", [] {}, u"Adams", u"Paris"},
      {"steps away and back",
       [&] {
         cursor->Next();
         cursor->Next();
         cursor->Prior();
         cursor->Prior();
       },
       u"Adams", u"Paris"},
      {"another session's row before it", [&] { Add(other.get(), 20, u"Aaron", u"Metz"); },
       u"Aaron", u"Metz"},
      {"another session's change of its city",
       [&] {
         other->First();
         setCurrent(other.get(), u"City", u"Rome");
       },
       u"Aaron", u"Rome"},
      {"the cursor's own change of its city", [&] { setCurrent(cursor.get(), u"City", u"Oslo"); },
       u"Aaron", u"Oslo"},
      {"the cursor's own change of its key", [&] { setCurrent(cursor.get(), u"Name", u"Zed"); },
       u"Adams", u"Paris"},
      {"the cursor's own row before it", [&] { Add(cursor.get(), 21, u"Abel", u"Caen"); }, u"Abel",
       u"Caen"},
      {"another session deletes it",
       [&] {
         other->First();
         TRow row(other.get());
         other->GetCurrentRow(row.get(), true);
         ASSERT_TRUE(other->Delete(row.get()));
       },
       u"Adams", u"Paris"},
      {"a range",
       [&] {
         auto start = Key(cursor.get(), {u"Baker"});
         auto end = Key(cursor.get(), {u"D"});
         cursor->SetRange(start.get(), end.get());
       },
       u"Baker", u"Nice"},
      {"the range cancelled", [&] { cursor->CancelRange(); }, u"Adams", u"Paris"},
      {"another index", [&] { cursor->SetActiveIndexName(u"ByCityName"); }, u"Brown", u"Lyon"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    cursor->First();
    c.Between();
    cursor->First();
    EXPECT_TRUE(cursor->BoF());
    EXPECT_FALSE(cursor->EoF());
    EXPECT_EQ(Current(cursor.get(), u"Name"), c.Name);
    EXPECT_EQ(Current(cursor.get(), u"City"), c.City);
  }
}

}  // namespace
