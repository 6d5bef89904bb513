// Log events and status messages of the session: the event fields, the
// warning and row-lock rules, the error code of foreign exceptions, category
// filtering, a failing log that never hides the exception logged, the
// status templates of every family and phase, and the tick arithmetic.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "engine/foundation/zqbenv.h"
#include "tests/engine/local/session/zqbsessionworld.h"

namespace {

using namespace zqbsessiontest;

using LocalSessionLog = TSessionTest;

// A session whose log writes fail while FailLog is set.
class TFailingLogSession : public TZQBLocalSessionManager {
 public:
  using TZQBLocalSessionManager::TZQBLocalSessionManager;
  // The test switches this on only after the session is open, and around single steps, so that
  // each check knows which call met the failing log.
  bool FailLog = false;
  // Throws before the base class fills the event, so the failure arises inside the session's own
  // logging path. With the flag off, the base does its normal work and the session behaves like
  // any other.
  void FillLogEvent() override {
    // 101 differs from the 501 of a failed login, so the code a caller receives tells which of the
    // two exceptions got through.
    if (FailLog) throw EZQBException(101, u"There was an error updating the log");
    TZQBLocalSessionManager::FillLogEvent();
  }
};

TEST_F(LocalSessionLog, AnEventCarriesTheSessionsPart) {
  TZQBLocalSessionManager& session = AdminSession();
  session.LogEvent(lcInformation, 500, 0, u"hello");
  TZQBLogManager& log = *session.LogManager();
  TZQBLogEvent event(&log);
  // First and Next fill the same event object in place, between BeginRead and EndRead. The object
  // keeps its values after EndRead, which the field checks below rely on.
  log.BeginRead();
  bool found = false;
  // The flag is overwritten for each event, so it ends true only when the last event in the log
  // has function code 500. That ties the fields checked below to the event just written, not to an
  // earlier one.
  for (bool more = log.First(event); more; more = log.Next(event)) found = event.FunctionCode == 500;
  log.EndRead();
  ASSERT_TRUE(found);
  EXPECT_EQ(event.Description, u"hello");
  EXPECT_EQ(event.Version, 23600);
  EXPECT_EQ(event.Build, 1);
  EXPECT_EQ(event.UserName, u"Administrator");
  EXPECT_EQ(event.ProcessName, u"host:1");
  EXPECT_EQ(event.SessionID, session.Handle());
  EXPECT_EQ(event.SessionName, u"Admin");
  EXPECT_EQ(event.SessionDescription, u"test session");
  EXPECT_EQ(event.Address, u"");
  EXPECT_FALSE(event.Encrypted);
  // The time comes from the running clock, so the test can only require that it was filled in.
  EXPECT_NE(event.DateTime, 0);
  EXPECT_EQ(event.ThreadID, int32_t(TZQBEnvironment::GetThreadID()));
}

TEST_F(LocalSessionLog, ExceptionsAreLoggedByTheirRules) {
  TZQBLocalSessionManager& session = AdminSession();
  // The checks count from here, so whatever the log already holds does not matter. With 2 events
  // before, the five new ones are at indexes 2 to 6.
  const size_t before = ReadLog(session).size();
  session.LogException(EZQBException(1008, u"The row has been modified since last cached for the table t"), 201);
  session.LogException(EZQBException(1010, u"The row is no longer visible in the table t"), 201);
  session.LogException(EZQBException(1005, u"Cannot lock the row in the table t"), 201);
  // An exception without an engine error code is logged as 9999 with its own text, and so is the
  // plain exception on the next line. An engine exception keeps its code.
  session.LogException(std::runtime_error("disk on fire"), 202);
  session.LogException(EZQBPlainException(u"plain trouble"), 203);
  session.LogException(EZQBException(401, u"The table t does not exist"), 204);
  const auto events = ReadLog(session);
  ASSERT_EQ(events.size(), before + 5);  // 1005 is never written
  const std::vector<std::tuple<int32_t, int32_t, std::u16string>> expected = {
      {lcWarning, 1008, u"The row has been modified since last cached for the table t"},
      {lcWarning, 1010, u"The row is no longer visible in the table t"},
      {lcError, 9999, u"disk on fire"},
      {lcError, 9999, u"plain trouble"},
      {lcError, 401, u"The table t does not exist"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    const auto& e = events[before + i];
    EXPECT_EQ(e.Category, std::get<0>(expected[i]));
    EXPECT_EQ(e.ErrorCode, std::get<1>(expected[i]));
    EXPECT_EQ(e.Description, std::get<2>(expected[i]));
  }
  // The warning rule holds for LogEvent too, whatever the caller gave.
  session.LogEvent(lcError, 201, 1008, u"x");
  EXPECT_EQ(ReadLog(session).back().Category, lcWarning);
}

TEST_F(LocalSessionLog, OnlyTheChosenCategoriesAreWritten) {
  TZQBLocalSessionManager& admin = AdminSession();
  TZQBLocalSessionManager& session = NewSession();
  // The setting is a bit mask with one bit per category number. Only the error bit is set here, so
  // information and warning events are filtered out.
  session.Settings().SetLogCategories(1 << lcError);
  session.Open(u"host:1", u"S", u"");
  // Read through the other session, which sees the same log. The count is taken after Open, so
  // only the events of the steps below are compared.
  const size_t before = ReadLog(admin).size();
  session.Login(u"Administrator", kAdminPassword);  // Information: dropped
  session.LogEvent(lcWarning, 500, 0, u"dropped");
  session.Logout();
  // The failed login is the only step here that logs an error, so it alone adds an event.
  EXPECT_EQ(ErrorCodeOf([&] { session.Login(u"Administrator", u"bad"); }), 501);
  const auto events = ReadLog(admin);
  ASSERT_EQ(events.size(), before + 1);
  EXPECT_EQ(events.back().ErrorCode, 501);
}

TEST_F(LocalSessionLog, AFailingLogNeverHidesTheExceptionLogged) {
  auto& session = OpenSession<TFailingLogSession>();
  // Set after OpenSession, so that the session opens with a working log.
  session.FailLog = true;
  std::u16string message;
  // Logging the failed login throws 101 inside Login. That second exception is dropped and the
  // caller still gets 501 with the login's own message.
  EXPECT_EQ(ErrorCodeOf([&] { session.Login(u"Administrator", u"bad"); }, &message), 501);
  EXPECT_EQ(message, u"Login failed (The user name or password is incorrect)");
  // A direct LogEvent passes the log's failure to its caller.
  EXPECT_EQ(ErrorCodeOf([&] { session.LogEvent(lcInformation, 500, 0, u"x"); }), 101);
  // This login runs with a working log, so the logout below is the next step to meet the failure.
  session.FailLog = false;
  session.Login(u"Administrator", kAdminPassword);
  // A logout whose event fails still logs out, so that the session closes.
  session.FailLog = true;
  // The caller is told of the log's failure, but the user is logged out all the same. Otherwise
  // the session would keep its user because of a log error.
  EXPECT_EQ(ErrorCodeOf([&] { session.Logout(); }), 101);
  EXPECT_FALSE(session.LoggedIn());
  session.FailLog = false;
  EXPECT_NO_THROW(session.Close());
}

// ---- Status messages ----------------------------------------------------------------

class LocalSessionStatus : public TSessionTest {
 protected:
  void SetUp() override {
    TSessionTest::SetUp();
    Session = &AdminSession();
    // Replaces any earlier handler and collects each message in order. The tests compare whole
    // texts, so a change of wording in a template shows up here.
    Session->SetOnStatusMessage([this](const std::u16string& Text) { Messages.push_back(Text); });
    User = Session->Config()->AdminUser();
    Store = Session->Config()->TemporaryStore();
    Database = Session->Config()->ConfigDatabase();
    Role = Session->Config()->PublicRole();
  }
  // The messages of phases 0 to 3 of one routine.
  std::vector<std::u16string> Phases(const std::function<void(int32_t)>& Report) {
    // Messages of an earlier routine must not mix with this one's. Four phases are reported but
    // the expected lists hold three texts: a phase without a message leaves no gap, so index 1 is
    // the second message sent, "did not complete".
    Messages.clear();
    for (int32_t phase = 0; phase <= 3; ++phase) Report(phase);
    return Messages;
  }
  using V = std::vector<std::u16string>;

  TZQBLocalSessionManager* Session = nullptr;
  // These four pointers are borrowed from the session's configuration and must not be freed here.
  // They have the common base type because the report routines take the kind word, such as "user"
  // or "store", and the name from the object itself.
  TZQBConfigObject* User = nullptr;
  TZQBConfigObject* Store = nullptr;
  TZQBConfigObject* Database = nullptr;
  TZQBConfigObject* Role = nullptr;
  std::vector<std::u16string> Messages;
};

TEST_F(LocalSessionStatus, ObjectFamiliesInThreePhases) {
  auto& s = *Session;
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportCreateStatus(p, User); }),
            (V{u"Creating the user Administrator...",
               u"The creation of the user Administrator did not complete",
               u"The user Administrator was created successfully"}));
  // The third argument is the current step. It appears only in the starting message, after " - ",
  // and the two closing messages leave it out.
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportAlterStatus(p, Database, u"Altering rows"); }),
            (V{u"Altering the database Configuration - Altering rows...",
               u"The alteration of the database Configuration did not complete",
               u"The database Configuration was altered successfully"}));
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportDropStatus(p, Role); }),
            (V{u"Dropping the role Public...", u"The drop of the role Public did not complete",
               u"The role Public was dropped successfully"}));
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportRenameStatus(p, User); })[1],
            u"The rename of the user Administrator did not complete");
  // Each phase has its own form of the verb ("Backing up", "back up", "backed up"), so the texts
  // cannot be built from one shared word.
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportBackupStatus(p, Database); }),
            (V{u"Backing up the database Configuration...",
               u"The back up of the database Configuration did not complete",
               u"The database Configuration was backed up successfully"}));
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportSaveUpdatesStatus(p, Database); }),
            (V{u"Saving updates for the database Configuration...",
               u"The updates save of the database Configuration did not complete",
               u"The database Configuration was saved successfully"}));
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportVerifyStatus(p, Database, u"Verifying rows (structure-only)"); })[0],
            u"Verifying the database Configuration - Verifying rows (structure-only)...");
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportCompareStatus(p, Database, Database); }),
            (V{u"Comparing the database Configuration to the database Configuration...",
               u"The comparison of the database Configuration to the database Configuration did "
               u"not complete",
               u"The database Configuration was compared successfully to the database "
               u"Configuration"}));
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportCopyFileStatus(p, Store, u"a.bin"); }),
            (V{u"Copying the file a.bin in the store __Temp_Files...",
               u"The copy of the file a.bin in the store __Temp_Files did not complete",
               u"The file a.bin in the store __Temp_Files was copied successfully"}));
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportDeleteFileStatus(p, Store, u"a.bin"); })[1],
            u"The deletion of the file a.bin in the store __Temp_Files did not complete");
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportGrantPrivilegeStatus(p, Store, u"Select"); }),
            (V{u"Granting the privilege Select on the store __Temp_Files...",
               u"The grant of the privilege Select on the store __Temp_Files did not complete",
               u"The privilege Select was granted successfully on the store __Temp_Files"}));
  // The user who holds the role is passed first and the role second, although the text names the
  // role first.
  EXPECT_EQ(Phases([&](int32_t p) { s.ReportRevokeRoleStatus(p, User, Role); }),
            (V{u"Revoking the role Public on the user Administrator...",
               u"The revoke of the role Public on the user Administrator did not complete",
               u"The role Public was revoked successfully on the user Administrator"}));
}

TEST_F(LocalSessionStatus, OneShotMessages) {
  auto& s = *Session;
  Messages.clear();
  s.ReportSettingSet(u"information collation");
  s.ReportObjectReset(User);
  s.ReportObjectEnabled(User);
  s.ReportObjectDisabled(User);
  // The setting's name is placed directly before "enabled" or "disabled", so "defaults" gives "was
  // defaults enabled successfully".
  s.ReportSettingEnabled(Database, u"defaults");
  s.ReportSettingDisabled(Database, u"generated");
  EXPECT_EQ(Messages, (V{u"The information collation setting was set successfully",
                         u"The user Administrator was reset successfully",
                         u"The user Administrator was enabled successfully",
                         u"The user Administrator was disabled successfully",
                         u"The database Configuration was defaults enabled successfully",
                         u"The database Configuration was generated disabled successfully"}));
  EXPECT_EQ(TZQBLocalSessionManager::GetFixedText(true), u"Fixed");
  EXPECT_EQ(TZQBLocalSessionManager::GetFixedText(false), u"Not Fixed");
}

TEST_F(LocalSessionStatus, StatementStatusTexts) {
  auto& s = *Session;
  Messages.clear();
  // The arguments after the text are: whether to add figures, the elapsed milliseconds, whether a
  // row count applies, and the row count. The starting message uses none of them.
  s.ReportStatementStatus(0, u"S", true, 1500, true, 10);
  s.ReportStatementStatus(1, u"S", false, 1500, true, 10);
  s.ReportStatementStatus(1, u"S", true, 1500, true, 10);
  // Without a row count an incomplete run is worded as stopped at a time: 250 ms becomes 0.25
  // seconds.
  s.ReportStatementStatus(1, u"S", true, 250, false, 0);
  s.ReportStatementStatus(2, u"S", false, 1500, true, 10);
  s.ReportStatementStatus(2, u"S", true, 1500, true, 10);
  // Whole seconds are written without decimals: 2000 ms gives "2 seconds", while 1500 ms gives
  // "1.5 seconds".
  s.ReportStatementStatus(2, u"S", true, 2000, false, 0);
  // Phase 3 sends nothing, so the eight calls give seven messages.
  s.ReportStatementStatus(3, u"S", true, 2000, false, 0);
  EXPECT_EQ(Messages,
            (V{u"Executing the S...", u"The execution of the S did not complete",
               u"The execution of the S did not complete, 10 rows were affected in 1.5 seconds",
               u"The execution of the S did not complete and was stopped at 0.25 seconds",
               u"The S was executed successfully",
               u"The S was executed successfully, 10 rows were affected in 1.5 seconds",
               u"The S was executed successfully in 2 seconds"}));
}

TEST_F(LocalSessionStatus, AHandlersExceptionReachesTheOperation) {
  // Unlike a failing log during a failed login, an exception from the status handler is not
  // swallowed. It passes through the report routine to the caller, so a handler can stop the
  // operation that reports.
  Session->SetOnStatusMessage([](const std::u16string&) { throw EZQBException(9000, u"stop"); });
  EXPECT_EQ(ErrorCodeOf([&] { Session->ReportObjectReset(User); }), 9000);
}

TEST(LocalSessionTicks, ElapsedTimeAcrossTheWrap) {
  // Declared before the session, which is built on it, so that it is destroyed after the session.
  // The session is never opened, as the tick arithmetic needs no configuration.
  std::unique_ptr<TZQBEngineManager> engine = std::make_unique<TZQBEngineManager>();
  TZQBLocalSessionManager session(engine.get(), false, false);
  // The start is 296 ticks before the 32-bit counter wraps and the end 200 ticks after it, so 296
  // + 200 = 496. The 64-bit literal holds the full 2^32 until the cast narrows the result.
  EXPECT_EQ(session.CalcElapsedTime(uint32_t(0x100000000ull - 296), 200), 496u);
  EXPECT_EQ(session.CalcElapsedTime(100, 350), 250u);
  const uint32_t before = session.GetTickCount();
  // The bound is loose because the clock is real. An end earlier than its start would turn into a
  // huge unsigned number and fail it.
  EXPECT_LE(session.CalcElapsedTime(before, session.GetTickCount()), 60000u);
}

}  // namespace
