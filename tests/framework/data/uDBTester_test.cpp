// The self-test runner's registry of the framework's internal statements.
#include <gtest/gtest.h>

#include "framework/data/uDBTester.h"

namespace {

TEST(DBTesterInternalSQL, ThirtyTwoEntriesInTheirOrderWithTheirTexts) {
  TkvDBTester tester(nullptr);
  // Stops the test on a wrong count, because the rows below read by index up to 31, the last of 32
  // entries.
  ASSERT_EQ(tester.InternalSQLCount(), 32);
  struct TCase {
    int32_t Index;
    const char16_t* Name;
    // A null text means that just the name at this index is compared; entry 7, for example, has
    // its name checked and its text passed over.
    const char16_t* Text;
  };
  const TCase cases[] = {
      {0, u"BusOBj Accepts Links SQL", u" SELECT LIST(Name) FROM BusinessObjects WHERE AcceptsLinks = true"},
      {3, u"Emails SQL", u" SELECT Email FROM EmailAddresses WHERE LinkID = %d and Current = true "},
      {6, u"Help Class Names SQL", u" SELECT LIST(DISTINCT ORDERED CodeClassName) FROM HelpItems "},
      {7, u"Image SQL", nullptr},
      {9, u"Images Update PreferredS QL", nullptr},
      {13, u"Resources \"gRes\" SQL", nullptr},
      {14, u"Resources Tree SQL", nullptr},
      {15, u"Single Large Image SQL", u" SELECT Image FROM Images WHERE ID = %d "},
      {16, u"Searches SQL", u"SELECT Name, SQLStr FROM Searches WHERE UPPER(LinkTable) = UPPER('%s') "},
      {17, u"Test All Searches SQL", nullptr},
      {19, u"Test Searches Present SQL", nullptr},
      {25, u"Test BusObj Linkages SQL", nullptr},
      {30, u"Comments FileNotes SQL", nullptr},
      {31, u"App Viewer SQL",
       u" SELECT  IconIndex, ApplicationActivitiesTypeID, LinkTable, RecordID, Name  FROM "
       u"\"SystemDB\".ApplicationActivities AA  WHERE AuthorID = %d  AND ApplicationActivitiesTypeID = %d  ORDER BY "
       u"EditCount DESC RANGE 0 TO 12 "},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(tester.InternalSQLName(c.Index), c.Name) << c.Index;
    if (c.Text != nullptr) EXPECT_EQ(tester.InternalSQLText(c.Index), c.Text) << c.Index;
  }
  // Placeholders stay for the runner: "%0:d" twice in entries 14 and 31.
  for (int32_t index : {13, 30}) {
    const std::u16string& text = tester.InternalSQLText(index);
    const size_t first = text.find(u"%0:d");
    // A missing placeholder must end the test here, since npos + 1 wraps to 0 and the next search
    // would start over.
    ASSERT_NE(first, std::u16string::npos) << index;
    // Searching on from first + 1 skips the match already found, so a single placeholder fails.
    // Index 13 is the 14th entry and index 30 the 31st, which is how the comment above counts
    // them.
    EXPECT_NE(text.find(u"%0:d", first + 1), std::u16string::npos) << index;
  }
  // The tree's three texts are joined by carriage returns, blanks kept.
  EXPECT_EQ(tester.InternalSQLText(14).rfind(u"SELECT DISTINCT \r   CAST('' AS VARCHAR(50)) as ParentID, \r", 0), 0u);
  EXPECT_EQ(tester.InternalSQL(u"Test Searches SQL"),
            u" SELECT ID, LinkTable, SQLStr, Name  FROM Searches S  WHERE Current = true  AND LinkTable IN (%s)  ORDER "
            u"BY LinkTable, Name ");
}

TEST(DBTesterInternalSQL, AddingKeepsTheFirstTextAndAppendsNewNames) {
  TkvDBTester tester(nullptr);
  // A copy, not a reference, so that the check after the add compares with the old text and not
  // the entry with itself.
  const std::u16string image = tester.InternalSQLText(7);
  tester.AddInternalSQLForTesting(u"Image SQL", u"SELECT 1");
  EXPECT_EQ(tester.InternalSQLText(7), image);
  EXPECT_EQ(tester.InternalSQLCount(), 32);
  tester.AddInternalSQLForTesting(u"My Own SQL", u"SELECT 2");
  // Index 32 exists only once the count is 33, so a failed add stops before the reads below.
  ASSERT_EQ(tester.InternalSQLCount(), 33);
  EXPECT_EQ(tester.InternalSQLName(32), u"My Own SQL");
  EXPECT_EQ(tester.InternalSQLText(32), u"SELECT 2");
  // An unknown name gives an empty text rather than an exception.
  EXPECT_EQ(tester.InternalSQL(u"Nope"), u"");
}

}  // namespace
