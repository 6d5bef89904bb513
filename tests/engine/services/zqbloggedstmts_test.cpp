// Logged statements: order by execution time, a full list keeps the slowest
// statements, Clear and MaxCount, the entry's fields, and the redaction of
// PASSWORD operands before text enters the list.
#include "engine/services/zqbloggedstmts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

void AddTime(TZQBLoggedStatements& List, uint32_t Time, const std::u16string& SQL = u"SELECT 1") {
  List.Add(u"user", u"proc", 7, u"session", u"desc", u"db", SQL, Time, 3);
}

std::vector<uint32_t> Times(TZQBLoggedStatements& List) {
  std::vector<uint32_t> times;
  List.BeginRead();
  for (int32_t i = 0; i < List.Count(); ++i) times.push_back(List.Statements(i).ExecutionTime());
  List.EndRead();
  return times;
}

TEST(LoggedStatements, FullListKeepsTheSlowest) {
  TZQBLoggedStatements list;
  list.SetMaxCount(2);
  AddTime(list, 500);
  AddTime(list, 300);
  AddTime(list, 400);
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{500, 400}));
  // Faster than the fastest entry: not kept (the list would lose a slower one).
  AddTime(list, 100);
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{500, 400}));
  // As fast as the fastest: not slower, so not kept either.
  AddTime(list, 400, u"other");
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{500, 400}));
  EXPECT_EQ(list.Statements(1).SQL(), u"SELECT 1");
  AddTime(list, 900);
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{900, 500}));
}

TEST(LoggedStatements, OrderAndEqualTimes) {
  TZQBLoggedStatements list;
  AddTime(list, 200, u"first");
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{200}));
  for (uint32_t t : {50u, 700u, 200u, 1u, 700u, 300u}) AddTime(list, t);
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{700, 700, 300, 200, 200, 50, 1}));
  // The equal newcomer never goes behind a faster entry; the first one added
  // stays among the equals.
  EXPECT_TRUE(list.Statements(3).SQL() == u"first" || list.Statements(4).SQL() == u"first");
}

TEST(LoggedStatements, ClearByMinimumTime) {
  TZQBLoggedStatements list;
  for (uint32_t t : {500u, 400u, 300u}) AddTime(list, t);
  list.Clear(350);
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{500, 400}));
  list.Clear(0);
  EXPECT_EQ(list.Count(), 0);
}

TEST(LoggedStatements, LoweringMaxCountDropsFastestForGood) {
  TZQBLoggedStatements list;
  EXPECT_EQ(list.MaxCount(), 128);
  for (uint32_t t : {10u, 40u, 30u, 20u}) AddTime(list, t);
  list.SetMaxCount(2);
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{40, 30}));
  list.SetMaxCount(10);
  EXPECT_EQ(Times(list), (std::vector<uint32_t>{40, 30}));
  list.SetMaxCount(0);
  EXPECT_EQ(list.Count(), 0);
  AddTime(list, 5);  // a list of capacity 0 keeps nothing
  EXPECT_EQ(list.Count(), 0);
}

TEST(LoggedStatements, EntryHoldsItsValuesAndLocalTime) {
  TZQBLoggedStatements list;
  list.Add(u"Admin", u"app", 12, u"S1", u"Desc", u"Sales", u"UPDATE t SET a = 1", 31000, 9);
  const TZQBLoggedStatement& e = list.Statements(0);
  EXPECT_EQ(e.UserName(), u"Admin");
  EXPECT_EQ(e.ProcessName(), u"app");
  EXPECT_EQ(e.SessionID(), 12);
  EXPECT_EQ(e.SessionName(), u"S1");
  EXPECT_EQ(e.SessionDescription(), u"Desc");
  EXPECT_EQ(e.DatabaseName(), u"Sales");
  EXPECT_EQ(e.SQL(), u"UPDATE t SET a = 1");
  EXPECT_EQ(e.ExecutionTime(), 31000u);
  EXPECT_EQ(e.RowsAffected(), 9);
  // A TimeStamp of this century: day number of 2000-01-01 is 730120.
  EXPECT_GT(e.DateTime(), int64_t{730120} * 86400000);
}

TEST(LoggedStatements, PasswordOperandsAreRedactedBeforeTheyEnter) {
  TZQBLoggedStatements list;
  AddTime(list, 1, u"CREATE USER \"Bob\" PASSWORD 'hunter2' DESCRIPTION 'x'");
  EXPECT_EQ(list.Statements(0).SQL(), u"CREATE USER \"Bob\" PASSWORD '*****' DESCRIPTION 'x'");
}

TEST(RedactPasswordClauses, Forms) {
  struct Case {
    const char16_t* SQL;
    const char16_t* Expected;
  };
  const Case cases[] = {
      {u"ALTER USER u PASSWORD 'it''s secret'", u"ALTER USER u PASSWORD '*****'"},
      {u"create user u password\n  'a' || 'b' DESCRIPTION 'd'",
       u"create user u password\n  '*****' DESCRIPTION 'd'"},
      {u"CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' PORT 1 USER x PASSWORD 'p1' STORE y "
       u"ENCRYPTED WITH PASSWORD 'p2'",
       u"CREATE STORE s AS REMOTE ADDRESS '1.2.3.4' PORT 1 USER x PASSWORD '*****' STORE y "
       u"ENCRYPTED WITH PASSWORD '*****'"},
      {u"... ENCRYPTION PASSWORD 'p3' COMPRESSION 6", u"... ENCRYPTION PASSWORD '*****' COMPRESSION 6"},
      {u"CREATE USER u PASSWORD /* c */ 12345", u"CREATE USER u PASSWORD /* c */ '*****'"},
      {u"CREATE USER u PASSWORD UPPER('x')", u"CREATE USER u PASSWORD '*****'"},
      {u"CREATE USER u PASSWORD -(1)", u"CREATE USER u PASSWORD '*****'"},
      {u"CREATE USER u PASSWORD X'0A1B'", u"CREATE USER u PASSWORD '*****'"},
      // A variable carries no secret in the text; a column named Password stays.
      {u"CREATE USER u PASSWORD NewPassword", u"CREATE USER u PASSWORD NewPassword"},
      {u"SELECT Password, Name FROM Users", u"SELECT Password, Name FROM Users"},
      // PASSWORD inside literals, quoted names and comments is not a keyword.
      {u"SELECT 'PASSWORD ''x''' FROM \"PASSWORD\" -- PASSWORD 'y'",
       u"SELECT 'PASSWORD ''x''' FROM \"PASSWORD\" -- PASSWORD 'y'"},
      {u"CREATE USER u PASSWORD 'unterminated", u"CREATE USER u PASSWORD '*****'"},
      {u"PASSWORD", u"PASSWORD"},
      {u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(RedactPasswordClauses(c.SQL), c.Expected);
}

}  // namespace
