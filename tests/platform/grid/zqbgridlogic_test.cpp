// The grid's rules without a window: the quick filter's condition, summary
// texts and the saved view text.
#include <gtest/gtest.h>

#include <string>

#include "platform/core/zqbsysutils.h"
#include "platform/grid/zqbgridlogic.h"

namespace {

TEST(GridLogic, QuickFilterDoublesTypedQuotes) {
  struct TCase {
    const char16_t* Template;
    const char16_t* Typed;
    const char16_t* Expected;
  } cases[] = {
      {u"Name LIKE '%%%s%%'", u"O'Brien", u"Name LIKE '%O''Brien%'"},
      {u"Name LIKE '%%%s%%'", u"''", u"Name LIKE '%''''%'"},
      {u"(A = '%0:s') OR (B = '%0:s')", u"x'", u"(A = 'x''') OR (B = 'x''')"},
      {u"Name LIKE '%%%s%%'", u"", u"Name LIKE '%%'"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(QuickFilterCondition(c.Template, c.Typed), c.Expected) << ZQBToUtf8(c.Typed);
  // A stray "%" in the template is the format's error, nothing else.
  EXPECT_THROW(QuickFilterCondition(u"Name = '% '", u"x"), EConvertError);
}

TEST(GridLogic, SummaryTexts) {
  EXPECT_EQ(GridSummaryText(gskCount, 12, 0, u""), u"12");
  EXPECT_EQ(GridSummaryText(gskSum, 3, 1234.5, u"#,##0.00"), u"1,234.50");
  EXPECT_EQ(GridSummaryText(gskSum, 3, 2.5, u""), u"2.5");
  EXPECT_EQ(GridSummaryText(gskNone, 3, 2.5, u"0"), u"");
}

TGridViewState SampleView() {
  TGridViewState s;
  s.Columns = {{u"Amount", u"Amount", 90, true, gskSum, u"#,##0.00"},
               {u"ID", u"Record\\ID", 55, true, gskCount, u""},
               {u"Name", u" Name\r\nof row ", 150, true, gskNone, u""},
               {u"Color", u"Color", 55, false, gskNone, u""}};
  s.GroupBy = {u"Color", u"Name"};
  s.Sort = u"Name";
  s.SortDescending = true;
  s.Footer = false;
  s.GroupBox = true;
  return s;
}

TEST(GridLogic, ViewTextRoundTripsExactly) {
  const TGridViewState view = SampleView();
  const std::u16string text = GridViewText(view);
  EXPECT_NE(text.find(u"[GridView]\r\nVersion=1\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"Caption=\\sName\\r\\nof row\\s\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(u"GroupBy2=Name\r\n"), std::u16string::npos);
  const TGridViewState back = ParseGridViewText(text);
  EXPECT_EQ(back, view);
  EXPECT_EQ(GridViewText(back), text);
  // The empty view too.
  EXPECT_EQ(ParseGridViewText(GridViewText(TGridViewState())), TGridViewState());
}

TEST(GridLogic, TextsThatAreNoViewRaise) {
  const std::u16string good = GridViewText(SampleView());
  auto replaced = [&](const std::u16string& From, const std::u16string& To) {
    std::u16string t = good;
    t.replace(t.find(From), From.size(), To);
    return t;
  };
  const std::u16string bad[] = {
      u"",
      u"garbage",
      replaced(u"Version=1", u"Version=2"),
      replaced(u"Width=90", u"Width=9x"),
      replaced(u"Width=90", u"Width=99999999999"),
      replaced(u"Visible=0", u"Visible=maybe"),
      replaced(u"Summary=Sum", u"Summary=Average"),
      replaced(u"Field=ID", u"Field="),
      replaced(u"Caption=Record\\\\ID", u"Caption=Record\\"),
      replaced(u"Caption=Record\\\\ID", u"Caption=Record\\q"),
  };
  for (const std::u16string& text : bad) EXPECT_THROW(ParseGridViewText(text), EConvertError) << ZQBToUtf8(text);
}

TEST(GridLogic, AHeaderClickSortsAscendingThenFlips) {
  struct TCase {
    TGridSortState Current;
    int32_t Column;
    TGridSortState Next;
  } cases[] = {
      {{-1, false}, 2, {2, false}},  // unsorted: ascending
      {{2, false}, 2, {2, true}},    // again: descending
      {{2, true}, 2, {2, false}},    // and again: ascending
      {{2, true}, 0, {0, false}},    // another column starts ascending
      {{1, false}, -1, {-1, false}}, // no column: no sort
  };
  for (const TCase& c : cases) {
    const TGridSortState next = GridHeaderClickSort(c.Current, c.Column);
    EXPECT_EQ(next.Column, c.Next.Column) << c.Current.Column << " " << c.Column;
    EXPECT_EQ(next.Descending, c.Next.Descending) << c.Current.Column << " " << c.Column;
  }
}

TEST(GridLogic, AColumnOpensAsWideAsItsTextsUpToAThird) {
  struct TCase {
    int32_t Plan, Header, Value, Grid, Max, Width;
  } cases[] = {
      {135, 50, 170, 900, 0, 182},  // a timestamp wider than its kind's width: whole
      {135, 50, 100, 900, 0, 135},  // narrower: the kind's width
      {0, 40, 20, 900, 0, 68},      // the caption decides
      {0, 20, 700, 900, 0, 300},    // a long text: a third of the grid
      {0, 400, 10, 600, 0, 200},    // a long caption too
      {150, 20, 700, 300, 0, 150},  // a third below the kind's width: the kind's
      {200, 30, 500, 900, 200, 200},// a memo keeps its best-fit maximum
      {0, 30, 500, 0, 0, 512},      // no width yet: no third
  };
  for (const TCase& c : cases)
    EXPECT_EQ(GridOpenColumnWidth(c.Plan, c.Header, c.Value, c.Grid, c.Max), c.Width)
        << c.Plan << " " << c.Header << " " << c.Value << " " << c.Grid;
  EXPECT_EQ(GridFirstScreenRows(400, 20), 25);
  EXPECT_EQ(GridFirstScreenRows(1000, 20), 51);
  EXPECT_EQ(GridFirstScreenRows(0, 0), 25);
}

}  // namespace
