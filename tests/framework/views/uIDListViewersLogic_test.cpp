// The ID-list viewers' rules without a window: the ID list text, the text
// the pick window writes back, the content query's WHERE part before the
// first "ORDER BY ", the fixed contents and the style sheet's values.
#include "framework/views/uIDListViewersLogic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the text steps that lead from a stored ID list to a content query: parsing the list,
// writing it back, joining it for SQL and placing the WHERE part. The case tables hold each input
// beside its exact result, blanks included. The helper narrows ASCII text for the failure
// messages.
std::string U8(const std::u16string& S) { return std::string(S.begin(), S.end()); }

TEST(IDListViewersLogic, IDListTexts) {
  struct TCase {
    const char16_t* Text;
    bool Accepted;
    std::vector<int32_t> IDs;
  };
  // Empty pieces between commas are skipped, so a list of blanks and commas is accepted as empty.
  // 2147483647 is the largest 32-bit ID, and one more is refused. One bad piece refuses the whole
  // list: "3, x7" does not yield 3.
  const TCase cases[] = {
      {u" 3, 7 ", true, {3, 7}},
      {u"12,", true, {12}},
      {u"  ", true, {}},
      {u"", true, {}},
      {u" , ,", true, {}},
      {u"5,,9", true, {5, 9}},
      {u"-4", true, {-4}},
      {u"2147483647", true, {2147483647}},
      {u"2147483648", false, {}},
      {u"3, x7", false, {}},
      {u"3); DELETE FROM Staff; --", false, {}},
      {u"1 2", false, {}},
      {u"-", false, {}},
      {u"7.5", false, {}},
  };
  for (const TCase& c : cases) {
    // The 99 put in beforehand shows that the list is emptied in every case, refused input
    // included.
    std::vector<int32_t> ids = {99};
    EXPECT_EQ(ParseIDList(c.Text, ids), c.Accepted) << U8(c.Text);
    EXPECT_EQ(ids, c.IDs) << U8(c.Text);
  }
}

TEST(IDListViewersLogic, WrittenAndListedForms) {
  // The blanks at both ends belong to the stored form. An empty list becomes two blanks, which
  // ParseIDList accepts as empty, so both forms can be read back.
  EXPECT_EQ(IDListFieldText({3, 7}), u" 3, 7 ");
  EXPECT_EQ(IDListFieldText({}), u"  ");
  // This form has no blanks, as it goes inside IN (...). An empty list gives empty text, which
  // would make an invalid IN (), so callers must deal with it first.
  EXPECT_EQ(IDsInList({3, 7, 12}), u"3,7,12");
  EXPECT_EQ(IDsInList({}), u"");
}

TEST(IDListViewersLogic, TheWherePartGoesBeforeTheFirstOrderBy) {
  struct TCase {
    const char16_t* Script;
    const char16_t* Query;
  };
  const TCase cases[] = {
      {u"SELECT Name, ID FROM People ORDER BY Name",
       u"SELECT Name, ID FROM People  WHERE ID IN (%s) ORDER BY Name"},
      {u"SELECT Name, ID FROM People", u"SELECT Name, ID FROM People WHERE ID IN (%s) "},
      {u"SELECT A, ID FROM T ORDER BY A ORDER BY B", u"SELECT A, ID FROM T  WHERE ID IN (%s) ORDER BY A ORDER BY B"},
      // Only at a place after the first character, and only as written.
      {u"ORDER BY x", u"ORDER BY x WHERE ID IN (%s) "},
      {u"SELECT a FROM t order by a", u"SELECT a FROM t order by a WHERE ID IN (%s) "},
  };
  // The inserted part begins with a blank and the script keeps its own, hence two blanks before
  // WHERE. The %s stays for the IDs to be filled in later.
  for (const TCase& c : cases) EXPECT_EQ(InsertBeforeOrderBy(c.Script, kIDListWhereText), c.Query) << U8(c.Script);
  EXPECT_EQ(IDListContentSQL(u"SELECT Name, ID FROM Staff ORDER BY Name", {3, 7}),
            u"SELECT Name, ID FROM Staff  WHERE ID IN (3,7) ORDER BY Name");
}

TEST(IDListViewersLogic, FixedContentsAndTheStyleSheet) {
  EXPECT_EQ(std::u16string(kIDListProblemContent), u"<h3>Some problem loading content ... </h3>");
  EXPECT_EQ(std::u16string(kIDListNoRecordsContent), u"<a HREF = \"No Records\">No records ... click to add</a>");
  const std::u16string sheet = IDListStyleSheet();
  // Position 0 makes this a "starts with" test.
  EXPECT_EQ(sheet.rfind(u"<!-- ID List Style Sheet -->", 0), 0u);
  for (const char16_t* part :
       {u"font-family: Calibri;", u"background-color: #EEEECC;", u"line-height: 120%;", u"font-size: 14px;",
        u"margin: 4px;", u"padding: 2px;", u"a {padding: 0px; margin: -2px;}", u"b {padding: -2px; margin: 0px;}",
        u"h1 {font-size: 24px; font-weight: bold; margin-top: 10px;}",
        u"h2 {font-size: 22px; font-weight: bold; margin-top: 4px;}", u"font-family:Wingdings;",
        u"font-family:\"Cambria Math\";"})
    EXPECT_NE(sheet.find(part), std::u16string::npos) << U8(part);
}

}  // namespace
