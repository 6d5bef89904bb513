// Logged statements: order by execution time, a full list keeps the slowest
// statements, Clear and MaxCount, the entry's fields, and the redaction of
// PASSWORD operands (by the parser's marks) before text enters the list or a
// log record.
#include "engine/services/zqbloggedstmts.h"

#include <gtest/gtest.h>

#include "engine/foundation/zqbstream.h"
#include "engine/services/zqblogmgr.h"

#include <string>
#include <vector>

namespace {

void AddTime(TZQBLoggedStatements& List, uint32_t Time, const std::u16string& SQL = u"SELECT 1") {
  List.Add(u"user", u"proc", 7, u"session", u"desc", u"db", SQL, {}, Time, 3);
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
  list.Add(u"Admin", u"app", 12, u"S1", u"Desc", u"Sales", u"UPDATE t SET a = 1", {}, 31000, 9);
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

// The statements and the marks the parser makes for their PASSWORD operands
// (tests/engine/sql/zqbsecretmarks_test.cpp checks the same marks).
struct TMarkedStatement {
  const char16_t* SQL;
  std::vector<TZQBTextRange> Marks;
  const char16_t* Secret;  // what must not be logged
  const char16_t* Logged;
};
const TMarkedStatement kMarked[] = {
    {u"CREATE USER u PASSWORD #115", {{24, 4}}, u"#115", u"CREATE USER u PASSWORD '<Password>'"},
    {u"ALTER USER \"Bob\" PASSWORD 'hunter2' DESCRIPTION 'x'", {{27, 9}}, u"hunter2",
     u"ALTER USER \"Bob\" PASSWORD '<Password>' DESCRIPTION 'x'"},
    {u"CREATE STORE s AS REMOTE ADDRESS 'h' PORT 1 USER x PASSWORD 'p1' STORE y "
     u"ENCRYPTED WITH PASSWORD ('p' || '2')",
     {{61, 4}, {98, 12}}, u"p1",
     u"CREATE STORE s AS REMOTE ADDRESS 'h' PORT 1 USER x PASSWORD '<Password>' STORE y "
     u"ENCRYPTED WITH PASSWORD '<Password>'"},
    // A statement refused inside the operand: the rest of the text is marked.
    {u"CREATE USER u PASSWORD :secret DESCRIPTION 'd'", {{24, 23}}, u"secret",
     u"CREATE USER u PASSWORD '<Password>'"},
};

TEST(LoggedStatements, PasswordOperandsAreRedactedByTheParsersMarks) {
  for (const TMarkedStatement& m : kMarked) {
    TZQBLoggedStatements list;
    list.Add(u"user", u"proc", 7, u"session", u"desc", u"db", m.SQL, m.Marks, 1, 0);
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list.Statements(0).SQL(), m.Logged);
    EXPECT_EQ(list.Statements(0).SQL().find(m.Secret), std::u16string::npos);
  }
  // Text without marks is kept as it is: redaction is the parser's business,
  // not a second reading of the text.
  TZQBLoggedStatements list;
  AddTime(list, 1, u"SELECT Password FROM Users");
  EXPECT_EQ(list.Statements(0).SQL(), u"SELECT Password FROM Users");
}

TEST(LogEvent, DescriptionIsWrittenWithoutItsSecrets) {
  for (const TMarkedStatement& m : kMarked) {
    TZQBLogEvent event(nullptr);
    const std::u16string prefix = u"Error 700 in ";
    event.Description = prefix + m.SQL;
    for (const TZQBTextRange& r : m.Marks)
      event.DescriptionSecrets.push_back({r.Pos + static_cast<int32_t>(prefix.size()), r.Length});
    TZQBMemoryStream stream(1);
    event.Save(stream);
    // No byte of the record holds the secret.
    const std::u16string record(reinterpret_cast<const char16_t*>(stream.Memory()),
                                static_cast<size_t>(stream.Size()) / 2);
    EXPECT_EQ(record.find(m.Secret), std::u16string::npos) << stream.Size();

    TZQBLogEvent loaded(nullptr);
    stream.Position(0);
    loaded.Load(stream);
    EXPECT_EQ(loaded.Description, prefix + m.Logged);
    EXPECT_TRUE(loaded.DescriptionSecrets.empty());
  }
}

}  // namespace
