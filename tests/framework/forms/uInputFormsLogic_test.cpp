// The log-on and change-password rules on the shared fixture's People
// table (given a Current column and room for the hash): the stored hash
// form, the user list, the password check with the user's level, the Log
// On flow with its retry question, the placeholder log-on that must change
// the password, storing a new one (bound, checked against the column), and
// the change-password window's rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/data/uDB.h"
#include "framework/forms/uInputFormsLogic.h"
#include "platform/core/zqbsysutils.h"
#include "tests/support/ukvframeworkfixture.h"

namespace {

using namespace kvtest;

class LogOnRules : public TFrameworkFixture {
 protected:
  // The four added people follow the fixture's own two, Ada (2) and Bob (3), and take the IDs 4 to
  // 7. The password column grows to 120 because a stored hash needs 109 characters with a count of
  // 1000. The UPDATE makes the fixture's people current, otherwise the user list could miss them.
  std::vector<std::u16string> MoreTables() override {
    return {
        u"ALTER TABLE People ALTER COLUMN Password AS VARCHAR(120)",
        u"ALTER TABLE People ADD COLUMN Current BOOLEAN DEFAULT TRUE",
        u"UPDATE People SET Current = TRUE",
        // 4: the placeholder; 5: left the firm; 6: may not log on; 7: an
        // empty stored password.
        u"INSERT INTO People (FullName, Password, SecurityLevelID, Current) VALUES ('Cleo Pratt', '~#~#~', 5, TRUE)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID, Current) VALUES ('Dan Left', 'x', 9, FALSE)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID, Current) VALUES ('Eve NoLogOn', NULL, 9, TRUE)",
        u"INSERT INTO People (FullName, Password, SecurityLevelID, Current) VALUES ('Al Empty', '', 2, TRUE)",
    };
  }
  // The cost of the hash grows with its iterations, so 1000 keeps the many checks quick. The count
  // is also part of the stored text: its four digits give the length of 109 that a message below
  // names. The old value is kept because the settings are shared by the whole program.
  void SetUp() override {
    FIterations = LogOnSettings().HashIterations;
    LogOnSettings().HashIterations = 1000;
    TFrameworkFixture::SetUp();
  }
  void TearDown() override {
    TFrameworkFixture::TearDown();
    LogOnSettings().HashIterations = FIterations;
  }
  // A missing row gives "(no row)", so a wrong ID shows up in a failed comparison instead of
  // reading past an empty list.
  std::u16string StoredPassword(int32_t ID) {
    const std::vector<std::u16string> rows = Rows(u"SELECT Password FROM People WHERE ID = " + Num(ID));
    return rows.empty() ? u"(no row)" : rows[0];
  }
  static std::u16string Num(int32_t V) { return ZQBFromUtf8(std::to_string(V)); }
  int32_t FIterations = 0;
};

TEST(PeoplePasswordHash, IsASaltedSlowHashInOneQuoteFreeText) {
  const std::u16string a = HashPeoplePassword(u"it's \"mine\"", 1000);
  const std::u16string b = HashPeoplePassword(u"it's \"mine\"", 1000);
  EXPECT_EQ(a.rfind(u"pbkdf2$1000$", 0), 0u);
  // The length without the count is 105: "pbkdf2$" 7, the "$" after the count 1, the salt 32,
  // another "$" 1 and the hash 64. The count "1000" adds 4, which makes 109.
  EXPECT_EQ(a.size(), 105u + 4u) << "prefix, count, 32 hex of salt, 64 of hash";
  EXPECT_EQ(a.find_first_of(u"'\""), std::u16string::npos);
  EXPECT_NE(a, b) << "a fresh salt each time";
  EXPECT_TRUE(IsPeoplePasswordHash(a));
  // The two texts differ, yet the same password matches both, since the check takes the salt and
  // the count from the stored text itself.
  EXPECT_TRUE(PeoplePasswordMatches(u"it's \"mine\"", a));
  EXPECT_TRUE(PeoplePasswordMatches(u"it's \"mine\"", b));
  // A trailing blank is part of the password and is not trimmed.
  EXPECT_FALSE(PeoplePasswordMatches(u"it's \"mine\" ", a));
  EXPECT_FALSE(PeoplePasswordMatches(u"", a));
  // "pbkdf2$1000$" takes 12 characters, so the salt starts at 12 and ends at 43; the "$" sits at
  // 44 and the hash begins at 45.
  const std::u16string salt = a.substr(12, 32), hash = a.substr(45);
  // Each text breaks one rule of the form: empty, plain text, a count of 0, a count too large, a
  // salt of 30 digits, a hash of 63, the prefix in capitals, a hash of 64 characters whose last is
  // no hex digit, and no count at all. The plain text case equals the typed password and must
  // still not match.
  for (const std::u16string& bad :
       {std::u16string(u""), std::u16string(u"it's \"mine\""), u"pbkdf2$0$" + salt + u"$" + hash,
        u"pbkdf2$99999999$" + salt + u"$" + hash, u"pbkdf2$1000$" + salt.substr(2) + u"$" + hash,
        u"pbkdf2$1000$" + salt + u"$" + hash.substr(1), u"PBKDF2$1000$" + salt + u"$" + hash,
        u"pbkdf2$1000$" + salt + u"$" + hash.substr(0, 63) + u"G", u"pbkdf2$$" + salt + u"$" + hash}) {
    EXPECT_FALSE(IsPeoplePasswordHash(bad)) << ZQBToUtf8(bad);
    EXPECT_FALSE(PeoplePasswordMatches(u"it's \"mine\"", bad)) << ZQBToUtf8(bad);
  }
  EXPECT_EQ(LogOnSettings().DefaultPasswordPlaceholder, u"~#~#~");
}

TEST(ChangePasswordRules, ChangeIsEnabledOneKeyBeforeTheEndAndShortOrDifferentAreRefused) {
  struct TCase {
    const char16_t* New;
    const char16_t* Confirmation;
    bool Enabled;
  };
  // Only the lengths count: the button is enabled when the confirmation is exactly one character
  // shorter than the new password. 7 against 6 enables it even with "zzzzzz", while 7 against 7
  // and 7 against 5 do not. Two empty texts leave it disabled, but "a" against nothing enables it.
  const std::vector<TCase> enabled = {
      {u"abcdefg", u"abcdef", true},  {u"abcdefg", u"abcdefg", false}, {u"abcdefg", u"abcde", false},
      {u"abcdefg", u"zzzzzz", true},  {u"a", u"", true},                {u"", u"", false},
  };
  for (const TCase& c : enabled)
    EXPECT_EQ(ChangeButtonEnabled(c.New, c.Confirmation), c.Enabled) << ZQBToUtf8(c.New) << "/" << ZQBToUtf8(c.Confirmation);
}

TEST_F(LogOnRules, NewPasswordChecksShowTheirMessages) {
  // Five characters are refused although both entries agree; six, as in the accepted pair below,
  // is the shortest length that passes.
  EXPECT_EQ(CheckNewPassword(u"abcde", u"abcde"), TkvNewPasswordCheck::TooShort);
  EXPECT_EQ(Dialogs.Messages.back(), u"Password must be more than 5 characters long");
  EXPECT_EQ(CheckNewPassword(u"abcdef", u"abcdeg"), TkvNewPasswordCheck::Differ);
  EXPECT_EQ(Dialogs.Messages.back(), u"The two new passwords you have entered do not match, please retry");
  Dialogs.Messages.clear();
  EXPECT_EQ(CheckNewPassword(u"abcdef", u"abcdef"), TkvNewPasswordCheck::Accepted);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(LogOnRules, TheUserListHasTheCurrentPeopleWithAPassword) {
  EXPECT_EQ(std::u16string(kLogOnUserListSQL),
            u" SELECT  FullName, ID \r FROM People WHERE Current = true \r AND NOT Password IS NULL \r ORDER BY FullName ");
  const std::vector<std::pair<std::u16string, int32_t>> users = TkvLogOnLogic::Users();
  // Sorted by name, not by ID. Dan (5) is missing because he is not current and Eve (6) because
  // her password is NULL. Al (7) is listed, as an empty text is not NULL, although the check
  // refuses his empty password.
  EXPECT_EQ(users, (std::vector<std::pair<std::u16string, int32_t>>{
                       {u"Ada Smith", 2}, {u"Al Empty", 7}, {u"Bob O'Neil", 3}, {u"Cleo Pratt", 4}}));
}

TEST_F(LogOnRules, ACheckedPasswordGivesTheUserAndLevelAndAWrongOneNever) {
  TkvLogOnLogic logOn;
  // The fixture's stored texts are no hashes and would never match, so Ada first gets a real one.
  ASSERT_TRUE(logOn.StoreNewPassword(2, u"ada secret"));
  EXPECT_TRUE(IsPeoplePasswordHash(StoredPassword(2)));
  EXPECT_TRUE(logOn.VerifyUserPassword(2, u"ada secret"));
  EXPECT_TRUE(logOn.PasswordOK);
  EXPECT_EQ(logOn.AuthorID, 2);
  EXPECT_EQ(logOn.SecurityLevel, 3);
  EXPECT_TRUE(Dialogs.Messages.empty());
  struct TCase {
    int32_t ID;
    const char16_t* Typed;
    const char* Why;
  };
  // The good check above left PasswordOK true and the level at 3, so the first case also proves
  // that a failed check clears both. All causes give the same single message, which does not tell
  // an unknown person from a wrong password.
  const std::vector<TCase> wrong = {
      {2, u"ada secreT", "another password"},
      {2, u"", "nothing typed"},
      {3, u"bob pw", "a stored text that is no hash (the clear text of old)"},
      {7, u"", "an empty stored password"},
      {6, u"", "no password at all"},
      {99, u"ada secret", "no such person"},
      {-1, u"ada secret", "the blank entry of the list"},
      {4, u"ada secret", "the placeholder's user typing another"},
  };
  for (const TCase& c : wrong) {
    Dialogs.Messages.clear();
    EXPECT_FALSE(logOn.VerifyUserPassword(c.ID, c.Typed)) << c.Why;
    EXPECT_FALSE(logOn.PasswordOK) << c.Why;
    EXPECT_EQ(logOn.SecurityLevel, 0) << c.Why;
    EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"Password Incorrect"})) << c.Why;
  }
}

TEST_F(LogOnRules, LogOnButtonAsksToRetryAndDecliningEndsTheProgram) {
  TkvLogOnLogic logOn;
  ASSERT_TRUE(logOn.StoreNewPassword(2, u"ada secret"));
  using TStep = TkvLogOnLogic::TStep;
  struct TCase {
    const char16_t* Typed;
    std::vector<bool> Answers;  // to "Incorrect Password, retry?", in turn
    TStep Step;
    bool PasswordOK;
  };
  // After a wrong password, yes to the retry stays and no ends the program. With nothing typed
  // there are two questions: yes twice stays, no twice terminates, and no then yes closes the
  // window with PasswordOK still false. So Close alone does not mean that somebody is logged on;
  // the caller has to look at PasswordOK as well.
  const std::vector<TCase> cases = {
      {u"ada secret", {}, TStep::Close, true},
      {u"wrong", {true}, TStep::Stay, false},
      {u"wrong", {false}, TStep::Terminate, false},
      // Nothing typed: asked first; the check still runs and asks again.
      {u"", {true, true}, TStep::Stay, false},
      {u"", {false, true}, TStep::Close, false},
      {u"", {false, false}, TStep::Terminate, false},
  };
  for (const TCase& c : cases) {
    // The answers are queued before the click. Afterwards the number of questions asked must equal
    // the number queued and the queue must be empty, so neither a missing nor an extra question
    // goes unseen.
    for (bool a : c.Answers) Dialogs.Questions.push_back({u"Incorrect Password, retry?", a});
    Dialogs.AskedQuestions.clear();
    EXPECT_EQ(logOn.LogOnClick(2, c.Typed), c.Step) << ZQBToUtf8(c.Typed);
    EXPECT_EQ(logOn.PasswordOK, c.PasswordOK) << ZQBToUtf8(c.Typed);
    EXPECT_EQ(Dialogs.AskedQuestions.size(), c.Answers.size()) << ZQBToUtf8(c.Typed);
    EXPECT_TRUE(Dialogs.Questions.empty());
  }
}

TEST_F(LogOnRules, ThePlaceholderLogsOnOnlyToChangeThePassword) {
  TkvLogOnLogic logOn;
  EXPECT_EQ(logOn.LogOnClick(4, u"~#~#~"), TkvLogOnLogic::TStep::ChangePassword);
  EXPECT_FALSE(logOn.PasswordOK) << "not logged on before the change";
  EXPECT_TRUE(logOn.MustChangePassword);
  // The level is already known at this point, while PasswordOK waits for the change.
  EXPECT_EQ(logOn.SecurityLevel, 5);
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"Password still set to the default, please update your "
                                                           u"password to avoid being hacked by other users"}));
  // Storing the new password completes the log-on: it sets PasswordOK and clears
  // MustChangePassword, with no second check needed.
  ASSERT_TRUE(logOn.StoreNewPassword(4, u"cleo's new one"));
  EXPECT_TRUE(logOn.PasswordOK);
  EXPECT_FALSE(logOn.MustChangePassword);
  EXPECT_TRUE(PeoplePasswordMatches(u"cleo's new one", StoredPassword(4)));
  // The placeholder no longer opens the door.
  Dialogs.Questions.push_back({u"Incorrect Password, retry?", true});
  EXPECT_EQ(logOn.LogOnClick(4, u"~#~#~"), TkvLogOnLogic::TStep::Stay);
  EXPECT_EQ(logOn.LogOnClick(4, u"cleo's new one"), TkvLogOnLogic::TStep::Close);
  EXPECT_TRUE(logOn.PasswordOK);
  // The placeholder is a setting.
  LogOnSettings().DefaultPasswordPlaceholder = u"x";
  Dialogs.Messages.clear();
  EXPECT_TRUE(logOn.VerifyUserPassword(5, u"x")) << "Dan's stored 'x' is now the placeholder";
  EXPECT_TRUE(logOn.MustChangePassword);
  // The setting is global and TearDown restores only the iterations, so the test has to put the
  // placeholder back itself.
  LogOnSettings().DefaultPasswordPlaceholder = u"~#~#~";
}

TEST_F(LogOnRules, ANewPasswordIsStoredOnlyWhenItFitsAndOtherwiseTheOldStays) {
  TkvLogOnLogic logOn;
  // A column too narrow for the hash: refused, said so, the old one kept.
  Exec(u"ALTER TABLE People ALTER COLUMN Password AS VARCHAR(40)");
  // Keeps what is stored before the attempt, to show that the refusal comes before anything is
  // written.
  const std::u16string before = StoredPassword(2);
  Dialogs.Messages.clear();
  EXPECT_FALSE(logOn.StoreNewPassword(2, u"ada secret"));
  // 109 is the fixed 105 characters plus the four digits of the count 1000; another count of
  // iterations could change the number in this message.
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"The column People.Password holds 40 characters and a "
                                                           u"password needs 109: the password was not changed"}));
  EXPECT_EQ(StoredPassword(2), before);
  // Room again: stored with bound values, quotes and all.
  Exec(u"ALTER TABLE People ALTER COLUMN Password AS VARCHAR(120)");
  // The quotes and the SQL in this password must arrive as plain data: the hash matches the whole
  // text, and the table still holds its six people, two from the fixture and four added here.
  ASSERT_TRUE(logOn.StoreNewPassword(3, u"bob's \"new\" pw; DROP TABLE People"));
  EXPECT_TRUE(PeoplePasswordMatches(u"bob's \"new\" pw; DROP TABLE People", StoredPassword(3)));
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM People"), (std::vector<std::u16string>{u"6"}));
  Dialogs.Messages.clear();
  // An unknown ID is reported as a failure with its own message, and no row is added for it.
  EXPECT_FALSE(logOn.StoreNewPassword(99, u"nobody's"));
  EXPECT_EQ(Dialogs.Messages, (std::vector<std::u16string>{u"No person with the ID 99, the password was not changed"}));
}

}  // namespace
