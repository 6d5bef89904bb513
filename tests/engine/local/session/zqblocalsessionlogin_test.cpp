// Login, logout, the user stack and the checks of configuration-level
// operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "tests/engine/local/session/zqbsessionworld.h"

namespace {

using namespace zqbsessiontest;

// Checks how a session logs in and out, which user its work counts as, and in which order it
// refuses configuration operations. SetUp has an administrator session create the users u and off,
// both with the password pw and off disabled, and closes that session before the test body runs.
// The tests then open sessions of their own on the same configuration, read error codes and
// messages through ErrorCodeOf, and read the events a session wrote through ReadLog. User locks
// are shared state between those sessions: an alteration open in one makes a login in another
// fail.
class LocalSessionLogin : public TSessionTest {
 protected:
  void SetUp() override {
    TSessionTest::SetUp();
    TZQBLocalSessionManager& admin = AdminSession();
    for (const char16_t* name : {u"u", u"off"}) {
      TZQBUser* user = admin.BeginCreateUser(name);
      user->SetPassword(u"pw");
      // off has the same password as u, so its refused login with pw can only come from the
      // disabled flag.
      if (std::u16string(name) == u"off") user->SetDisabled(true);
      admin.EndCreateUser(user);
    }
    admin.Close();
  }
};

// One answer of the login handler.
struct TAnswer {
  // An empty name stands for a handler that declines, since the test derives Handled from it.
  std::u16string UserName;
  std::u16string Password;
  // False ends the login even when the answer holds the right credentials, as the row of the
  // aborting handler shows.
  bool Continue = true;
};

// A row with WithHandler set needs at least one answer, because the handler's index is bounded by
// Answers.size() - 1, which wraps around for an empty list.
struct TLoginCase {
  const char* What;
  std::u16string UserName;
  std::u16string Password;
  bool WithHandler;
  std::vector<TAnswer> Answers;  // the last one repeats
  int32_t ErrorCode;             // 0: logged in
  std::u16string Message;
  // Leaves out the attempt made with the caller's own credentials: three attempts in all are that
  // one and two handler calls.
  int32_t HandlerCalls;
  // The name as it was created, not as it was typed: logging in as U gives u. It stays empty for a
  // refused login.
  std::u16string LoggedInAs;
};

// The same text answers a wrong password, a missing user, a disabled user and System, so the
// message does not tell which of them it was.
const std::u16string kIncorrect = u"Login failed (The user name or password is incorrect)";
const std::u16string kExceeded =
    u"Login failed (The maximum number of login attempts has been exceeded)";

TEST_F(LocalSessionLogin, LoginCases) {
  const std::vector<TLoginCase> cases = {
      {"the caller's credentials, no handler", u"u", u"pw", false, {}, 0, {}, 0, u"u"},
      {"the caller's credentials are not asked again", u"U", u"pw", true, {{u"x", u"y"}}, 0, {}, 0,
       u"u"},
      {"an empty password without a handler", u"u", u"", false, {}, 501, kIncorrect, 0, {}},
      {"empty credentials without a handler", u"", u"", false, {}, 501, kIncorrect, 0, {}},
      {"empty credentials, the handler supplies them", u"", u"", true, {{u"u", u"pw"}}, 0, {}, 1,
       u"u"},
      {"a wrong password, then the handler's right one", u"u", u"bad", true, {{u"u", u"pw"}}, 0,
       {}, 1, u"u"},
      {"the handler keeps answering wrong: three attempts in all", u"u", u"bad", true,
       {{u"u", u"bad"}}, 501, kExceeded, 2, {}},
      {"the handler declines", u"u", u"bad", true, {{u"", u"", true}}, 501, kIncorrect, 1, {}},
      {"the handler aborts", u"u", u"bad", true, {{u"u", u"pw", false}}, 501,
       u"Login failed (Login aborted)", 1, {}},
      {"the password is compared with case", u"u", u"PW", false, {}, 501, kIncorrect, 0, {}},
      {"a missing user", u"nobody", u"pw", false, {}, 501, kIncorrect, 0, {}},
      {"the System user never logs in", u"System", u"pw", false, {}, 501, kIncorrect, 0, {}},
      {"a disabled user", u"off", u"pw", false, {}, 501, kIncorrect, 0, {}},
  };
  for (const TLoginCase& c : cases) {
    SCOPED_TRACE(c.What);
    TZQBLocalSessionManager& session = OpenSession();
    // Events already in the log are counted first, so that the check after the login can ask for a
    // difference of exactly one.
    const size_t before = ReadLog(session).size();
    int32_t calls = 0;
    if (c.WithHandler) {
      // The lambda holds calls and c by reference, so it is valid only within this iteration; the
      // session is closed at the end of it.
      session.SetOnLogin([&](bool& Handled, std::u16string& UserName, std::u16string& Password,
                             bool& Continue) {
        // Asked again, the handler sees the credentials emptied.
        EXPECT_TRUE(UserName.empty());
        EXPECT_TRUE(Password.empty());
        // With a single answer both calls 0 and 1 give index 0, which is how one wrong answer uses
        // up the remaining attempts.
        const TAnswer& a = c.Answers[std::min(size_t(calls), c.Answers.size() - 1)];
        ++calls;
        Handled = !a.UserName.empty();
        UserName = a.UserName;
        Password = a.Password;
        Continue = a.Continue;
      });
    }
    std::u16string message;
    // A login that succeeds gives code 0 and leaves message empty, so the same two comparisons
    // serve both kinds of row.
    EXPECT_EQ(ErrorCodeOf([&] { session.Login(c.UserName, c.Password); }, &message), c.ErrorCode);
    EXPECT_EQ(message, c.Message);
    EXPECT_EQ(calls, c.HandlerCalls);
    EXPECT_EQ(session.LoggedIn(), c.ErrorCode == 0);
    EXPECT_EQ(session.CurrentUserName(), c.LoggedInAs);
    EXPECT_EQ(session.CurrentUserID() != 0, c.ErrorCode == 0);
    // Exactly one event: the login (Information) or its failure (Error).
    const auto events = ReadLog(session);
    ASSERT_EQ(events.size(), before + 1);
    const auto& event = events.back();
    EXPECT_EQ(event.FunctionCode, ZQBLoginFunctionCode);
    EXPECT_EQ(event.Function, u"Login to Session");
    if (c.ErrorCode == 0) {
      EXPECT_EQ(event.Category, lcInformation);
      EXPECT_EQ(event.ErrorCode, 0);
      EXPECT_EQ(event.Description, u"");
      EXPECT_EQ(event.UserName, c.LoggedInAs);
    } else {
      EXPECT_EQ(event.Category, lcError);
      EXPECT_EQ(event.ErrorCode, c.ErrorCode);
      EXPECT_EQ(event.Description, c.Message);
    }
    session.Close();
  }
}

// A refused login costs one password hash whoever the user is: an unknown,
// disabled or System user is not told from a wrong password by the time.
TEST_F(LocalSessionLogin, ARefusalTakesAsLongForAnUnknownUserAsForAWrongPassword) {
  // The high count makes the hash outweigh the rest of a login, so that a refusal that skipped it
  // would show up clearly in the measured time.
  SetUserPasswordHashIterations(200000);
  {
    TZQBLocalSessionManager& admin = AdminSession();
    TZQBUser* user = admin.BeginAlterUser(u"u");
    // The password is set again after the raise, so that its hash is made under the new count. off
    // keeps the one from SetUp and must still take as long.
    user->SetPassword(u"slow-pw");
    admin.EndAlterUser(user);
    admin.Close();
  }
  auto timed = [&](const char16_t* Name) {
    TZQBLocalSessionManager& session = OpenSession();
    // The process's processor time, which a loaded machine does not stretch
    // as it stretches the time on the clock.
    const std::clock_t start = std::clock();
    EXPECT_EQ(ErrorCodeOf([&] { session.Login(Name, u"wrong"); }), 501);
    const std::clock_t took = std::clock() - start;
    session.Close();
    return double(took) / CLOCKS_PER_SEC;
  };
  // The least of three runs is compared, so that a pause of the machine
  // does not decide either.
  double wrong = 1e9, unknown = 1e9, disabled = 1e9;
  // Each round times all three names in turn, so a slow spell of the machine tends to touch them
  // alike.
  for (int i = 0; i < 3; ++i) {
    wrong = std::min(wrong, timed(u"u"));
    unknown = std::min(unknown, timed(u"nobody"));
    disabled = std::min(disabled, timed(u"off"));
  }
  // The count is not set on a session and would outlast this test, so it is put back to 1.
  SetUserPasswordHashIterations(1);
  // Only a lower bound, with wide room for noise: if a wrong password takes 0.3 s, an unknown user
  // must take more than 0.1 s.
  EXPECT_GT(unknown, wrong / 3) << unknown << " s against " << wrong << " s";
  EXPECT_GT(disabled, wrong / 3) << disabled << " s against " << wrong << " s";
}

TEST_F(LocalSessionLogin, TheExceptionTextCarriesTheEnginePrefix) {
  TZQBLocalSessionManager& session = OpenSession();
  try {
    session.Login(u"Administrator", u"bad");
    FAIL();
  } catch (const EZQBException& E) {
    // The text after the number equals kIncorrect: the message ErrorCodeOf hands out has no
    // prefix, while what() does.
    EXPECT_STREQ(E.what(), "ZorbricDB Error #501 Login failed (The user name or password is incorrect)");
  }
}

TEST_F(LocalSessionLogin, ASecondLoginWhileLoggedInChangesNothing) {
  TZQBLocalSessionManager& session = OpenSession();
  session.Login(u"u", u"pw");
  const size_t before = ReadLog(session).size();
  // Wrong credentials are used on purpose: no exception shows that they are not even checked while
  // somebody is logged in.
  EXPECT_NO_THROW(session.Login(u"Administrator", u"wrong"));
  EXPECT_EQ(session.CurrentUserName(), u"u");
  EXPECT_EQ(ReadLog(session).size(), before);
}

TEST_F(LocalSessionLogin, LogoutReleasesTheUserAndLogsOnce) {
  TZQBLocalSessionManager& session = OpenSession();
  session.Login(u"u", u"pw");
  ASSERT_TRUE(session.CurrentUser()->LockState().Contains(lsSharedLocked));
  // Kept before the logout, after which the session no longer gives the user whose lock is to be
  // checked.
  TZQBUser* user = session.CurrentUser();
  session.Logout();
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_FALSE(user->LockState().Contains(lsSharedLocked));
  const auto events = ReadLog(session);
  EXPECT_EQ(events.back().FunctionCode, ZQBLogoutFunctionCode);
  EXPECT_EQ(events.back().Function, u"Logout from Session");
  EXPECT_EQ(events.back().UserName, u"u");
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { session.CheckLoggedIn(u"OPEN DATABASE d"); }, &message), 500);
  EXPECT_EQ(message, u"A user must be logged in in order to perform this operation (OPEN DATABASE d)");
  // Nothing more happens at a second logout.
  EXPECT_NO_THROW(session.Logout());
  // events was read before the refused CheckLoggedIn, so equal sizes show that neither that check
  // nor the second logout wrote an event.
  EXPECT_EQ(ReadLog(session).size(), events.size());
}

TEST_F(LocalSessionLogin, ALoginWhoseUserLockFailsLeavesNobodyLoggedIn) {
  TZQBLocalSessionManager& admin = AdminSession();
  TZQBUser* altered = admin.BeginAlterUser(u"u");  // holds u exclusively
  TZQBLocalSessionManager& session = OpenSession();
  // The password is right, so the login gets past the credentials and fails at the shared lock on
  // u, with 300 instead of 501.
  EXPECT_EQ(ErrorCodeOf([&] { session.Login(u"u", u"pw"); }), 300);
  EXPECT_FALSE(session.LoggedIn());
  EXPECT_EQ(session.CurrentUser(), nullptr);
  EXPECT_EQ(session.CurrentUserID(), 0);
  EXPECT_EQ(session.CurrentUserName(), u"");
  const auto events = ReadLog(session);
  EXPECT_EQ(events.back().ErrorCode, 300);
  EXPECT_EQ(events.back().FunctionCode, ZQBLoginFunctionCode);
  // Cancelling gives up the exclusive lock, and the same session can then log in: the failed
  // attempt left nothing behind that blocks it.
  admin.CancelAlterUser(altered);
  EXPECT_NO_THROW(session.Login(u"u", u"pw"));
  EXPECT_TRUE(session.LoggedIn());
}

TEST_F(LocalSessionLogin, InternalWorkRunsAsSystemWhileTheLoggedInUserStaysVisible) {
  TZQBLocalSessionManager& session = OpenSession();
  session.Login(u"u", u"pw");
  TZQBUser* u = session.CurrentUser();
  EXPECT_EQ(ErrorCodeOf([&] { session.RequireAdministrator(u"X"); }), 502);
  // Pushing only saves u; the next line makes System the effective user. Privilege checks go by
  // the effective user, GetCurrentUserName by the saved one.
  session.PushCurrentUser();
  session.SetCurrentUser(session.Config()->SystemUser());
  EXPECT_EQ(session.GetEffectiveUserName(), u"System");
  EXPECT_EQ(session.GetCurrentUserName(), u"u");
  EXPECT_EQ(session.GetSavedUser(), u);
  EXPECT_TRUE(session.IsSystemUser());
  EXPECT_TRUE(session.IsAdministrator());
  EXPECT_NO_THROW(session.RequireAdministrator(u"X"));
  // The stack now holds u and above it System. The visible name is still u, so it comes from the
  // bottom of the stack and not from the latest entry.
  session.PushCurrentUser();  // nested
  EXPECT_EQ(session.GetCurrentUserName(), u"u");
  session.PopCurrentUser();
  // One level is still pushed here, so System is in effect, yet the event is logged under u.
  session.LogEvent(lcInformation, 500, 0, u"as system");
  EXPECT_EQ(ReadLog(session).back().UserName, u"u");
  session.PopCurrentUser();
  EXPECT_EQ(session.CurrentUser(), u);
  EXPECT_EQ(session.NumCurrentUsers(), 0);
  session.PopCurrentUser();  // an empty stack changes nothing
  EXPECT_EQ(session.CurrentUser(), u);
  EXPECT_EQ(session.GetSavedUser(), nullptr);
}

TEST_F(LocalSessionLogin, ChecksComeInTheOrder500Then502Then403) {
  TZQBLocalSessionManager& admin = AdminSession();
  TZQBLocalSessionManager& nobody = OpenSession(u"Nobody");
  TZQBLocalSessionManager& user = OpenSession(u"User");
  user.Login(u"u", u"pw");
  // With all three read-only, nobody fails every check and gets 500, user fails the last two and
  // gets 502, and admin fails only the last and gets 403. The code thus shows which check came
  // first.
  for (TZQBLocalSessionManager* session : {&admin, &nobody, &user})
    session->Config()->SetReadOnly(true);
  std::u16string message;
  EXPECT_EQ(ErrorCodeOf([&] { nobody.BeginCreateUser(u"bob"); }, &message), 500);
  EXPECT_EQ(message,
            u"A user must be logged in in order to perform this operation (CREATE USER bob)");
  EXPECT_EQ(ErrorCodeOf([&] { user.BeginCreateUser(u"bob"); }, &message), 502);
  EXPECT_EQ(message,
            u"Administrator privileges are required to perform this operation (CREATE USER bob)");
  EXPECT_EQ(ErrorCodeOf([&] { admin.BeginCreateUser(u"bob"); }, &message), 403);
  EXPECT_EQ(message, u"The configuration ZQBConfig is read-only and this operation cannot be "
                     u"performed (CREATE USER bob)");
  // The refusal must come without leaving a configuration update open.
  EXPECT_FALSE(admin.ConfigManager()->Updating());
  // The texts of the other operations.
  EXPECT_EQ(ErrorCodeOf([&] { user.RenameWordGenerator(u"a", u"b"); }, &message), 502);
  EXPECT_EQ(message, u"Administrator privileges are required to perform this operation (RENAME "
                     u"WORD GENERATOR a TO b)");
  EXPECT_EQ(ErrorCodeOf([&] { user.GrantPrivilege(u"u", u"d", otDatabase, 0); }, &message), 502);
  EXPECT_EQ(message, u"Administrator privileges are required to perform this operation (GRANT "
                     u"Select ON d TO u)");
  EXPECT_EQ(ErrorCodeOf([&] { user.RevokeRole(u"u", u"Administrators"); }, &message), 502);
  EXPECT_EQ(message, u"Administrator privileges are required to perform this operation (REVOKE "
                     u"Administrators FROM u)");
  // A privilege check: Create on the temporary store, which Public lacks.
  EXPECT_EQ(ErrorCodeOf([&] {
              user.RequirePrivilege(user.Config()->TemporaryStore(), ZQBPrivilegeDrop,
                                    u"DELETE FILE a");
            },
                        &message),
            503);
  EXPECT_EQ(message, u"The current user does not have the proper privileges to perform this "
                     u"operation (DELETE FILE a)");
  EXPECT_EQ(ErrorCodeOf([&] {
              // A privilege check does not ask for a login first: without a user the answer is
              // 503, not 500.
              nobody.RequirePrivilege(nobody.Config()->TemporaryStore(), ZQBPrivilegeSelect, u"X");
            }),
            503);
}

}  // namespace
