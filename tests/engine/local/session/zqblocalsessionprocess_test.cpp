// Two processes on one configuration folder: A (this test) logs in as u; B, a
// forked process with an engine of its own, cannot alter u while A is logged
// in (the lock error after u's time-out), while u alters itself; A sees B's
// new user at its next read bracket; B reads A's failed login as exactly one
// Error event. Every wait on B is bounded.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/engine/local/session/zqbsessionworld.h"
#include "tests/support/zqbforkedchild.h"

namespace {

using namespace zqbsessiontest;

using LocalSessionProcesses = TSessionTest;

// B's side: runs the commands the test sends and answers each with a byte.
int RunPeer(zqbtest::TForkedChild& Child, const std::string& Folder) {
  Child.CloseInheritedFiles();
  auto engine = OpenEngine(Folder);
  TDoubleFactory factory;
  TZQBLocalSessionManager session(engine.get(), false, true);
  session.SetManagerFactory(&factory);
  session.Open(u"peer:2", u"B", u"peer");
  session.Login(u"Administrator", kAdminPassword);
  Child.Report('r');
  for (;;) {
    switch (Child.Listen()) {
      case 'a': {
        const auto start = std::chrono::steady_clock::now();
        const int32_t code = ErrorCodeOf([&] { session.BeginAlterUser(u"u"); });
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
        const bool free = !session.ConfigManager()->Updating();
        Child.Report(code == 300 && waited >= 900 && free ? 'y' : 'n');
        break;
      }
      case 'c': {
        TZQBUser* user = session.BeginCreateUser(u"fromB");
        user->SetPassword(u"b");
        session.EndCreateUser(user);
        Child.Report('y');
        break;
      }
      case 'l': {
        int count = 0;
        TZQBLogManager& log = *session.LogManager();
        TZQBLogEvent event(&log);
        log.BeginRead();
        for (bool more = log.First(event); more; more = log.Next(event))
          if (event.Category == lcError && event.ErrorCode == 501 &&
              event.FunctionName() == u"Login to Session" && event.UserName.empty())
            ++count;
        log.EndRead();
        Child.Report(char('0' + count));
        break;
      }
      default:
        session.Close();
        return 0;
    }
  }
}

TEST_F(LocalSessionProcesses, LoginLocksAndEventsMeetInTheConfigurationFiles) {
  TZQBLocalSessionManager& admin = AdminSession();
  TZQBUser* u = admin.BeginCreateUser(u"u");
  u->SetPassword(u"pw");
  admin.EndCreateUser(u);
  TZQBLocalSessionManager& a = OpenSession(u"A");
  a.Login(u"u", u"pw");

  zqbtest::TForkedChild peer;
  const std::string folder = Folder();
  ASSERT_TRUE(peer.Start([&] { return RunPeer(peer, folder); }));
  ASSERT_EQ(peer.Answer(), 'r');

  // B's ALTER USER "u" ends in the lock error after u's time-out.
  ASSERT_TRUE(peer.Tell('a'));
  EXPECT_EQ(peer.Answer(), 'y');
  // u alters itself while logged in.
  TZQBUser* self = a.BeginAlterUser(u"u");
  self->SetDescription(u"mine");
  EXPECT_NO_THROW(a.EndAlterUser(self));

  // A sees B's new user at its next read bracket.
  ASSERT_TRUE(peer.Tell('c'));
  ASSERT_EQ(peer.Answer(), 'y');
  a.ConfigManager()->BeginRead();
  EXPECT_NE(a.Config()->Users()->FindByName(u"fromB", false), nullptr);
  a.ConfigManager()->EndRead();

  // B reads A's failed login as one Error event.
  TZQBLocalSessionManager& failing = OpenSession(u"A2");
  EXPECT_EQ(ErrorCodeOf([&] { failing.Login(u"u", u"bad"); }), 501);
  ASSERT_TRUE(peer.Tell('l'));
  EXPECT_EQ(peer.Answer(), '1');

  ASSERT_TRUE(peer.Tell('q'));
  EXPECT_EQ(peer.Wait(), 0);
}

}  // namespace
