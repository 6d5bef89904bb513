// The engine, session and database components over real configuration
// folders and databases in scratch folders; a second process reads what a
// commit kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "engine/catalog/zqbusers.h"
#include "engine/catalog/zqbcursor.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompsession.h"
#include "engine/remote/zqbmixedsession.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbenginemgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "platform/core/zqbapplication.h"
#include "tests/platform/zqbtestfolder.h"

namespace {

// SetUp gives this password to the engine and AdminSession logs in with it, so both must use the
// same constant.
constexpr char16_t kAdmin[] = u"component admin";

std::u16string U16(const std::string& S) { return ZQBFromUtf8(S); }
std::string U8(const std::u16string& S) { return ZQBToUtf8(S); }

// Every test gets the unit fresh: a global engine on its own folder.
class TComponentsTest : public TScratchFolderTest {
 protected:
  TComponentsTest() : TScratchFolderTest("zqbcomps") {}
  // The order matters: the base class makes the scratch folder, ZQBComponentsInitialize provides
  // the global engine, and only then can the engine get its path. The path has to be set while the
  // engine is stopped, because the setter refuses a new one once it runs.
  void SetUp() override {
    TScratchFolderTest::SetUp();
    // A single hash iteration keeps password hashing short, as nearly every test here logs in.
    SetUserPasswordHashIterations(1);
    ZQBComponentsInitialize();
    std::filesystem::create_directory(Path("config"));
    Engine()->SetConfigPath(U16(Path("config")));
    Engine()->SetAdministratorPassword(kAdmin);
  }
  // The components are finalized while the folder still exists, because the engine's configuration
  // lies inside it.
  void TearDown() override {
    ZQBComponentsFinalize();
    TScratchFolderTest::TearDown();
  }
  static TZQBEngine* Engine() { return GetGlobalEngine(); }

  // A connected session logged in as the configuration's administrator.
  std::unique_ptr<TZQBSession> AdminSession(const std::u16string& Name) {
    // The session has no owner component, so the returned pointer alone decides when it is freed.
    // It has to be gone before TearDown finalizes the components.
    auto session = std::make_unique<TZQBSession>(nullptr);
    session->SetSessionName(Name);
    session->SetLoginUser(u"Administrator");
    session->SetLoginPassword(kAdmin);
    // Opening the session also starts the engine if it is stopped, so callers need not activate it
    // first.
    session->Open();
    return session;
  }
  // The database "shop" in the configuration, with table T (one integer).
  void CreateShop(TZQBSession& Session) {
    // The cast is not checked at run time, so the session must be open and local.
    auto* local = static_cast<TZQBLocalSessionManager*>(Session.Handle());
    // The container is filled in between the Begin and End calls, and the database can be opened
    // by its name after the End call.
    TZQBDatabaseContainer* d = local->BeginCreateDatabase(u"shop");
    d->SetPath(u"shop");
    local->EndCreateDatabase(d);
    TZQBDatabaseManager* db = local->OpenDatabase(u"shop", ltShared);
    Run(db, u"CREATE TABLE T (N INTEGER)");
    // The manager is closed here, so the tests open the database afresh through their own
    // component.
    local->CloseDatabase(db);
  }
  // Returns the number of rows in the result for a query, or the affected row count when Execute
  // gives no cursor. The statement is freed on both ways out, and an error is passed on after
  // that.
  static int32_t Run(TZQBDatabaseManager* Db, const std::u16string& SQL) {
    TZQBStatementManager* s = Db->PrepareStatement(SQL);
    int32_t rows = 0;
    try {
      // The cursor lives only inside the try block, so it is destroyed before its statement is
      // freed below, also when an exception is thrown.
      std::unique_ptr<TZQBCursor> result(s->Execute());
      rows = result ? result->RowCount() : s->GetAffectedRowCount();
    } catch (...) {
      Db->FreeStatementManager(s);
      throw;
    }
    Db->FreeStatementManager(s);
    return rows;
  }
};

// Returns the message of an EDatabaseError, or a fixed text when the step succeeds, so a missing
// error shows up as a plain text mismatch. Other exception types go through and fail the test.
template <typename TStep>
std::u16string DatabaseErrorOf(TStep&& Step) {
  try {
    Step();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  return u"(nothing raised)";
}

// ---- Engine component -----------------------------------------------------------------

TEST_F(TComponentsTest, EngineStartsOnAFreshFolderAndStops) {
  TZQBSession* def = GetDefaultSession();
  ASSERT_NE(def, nullptr);
  EXPECT_EQ(def->SessionName(), u"Default");
  EXPECT_EQ(def->SessionDescription(), u"Auto-Created Default Session");
  // An empty name stands for the default session.
  EXPECT_EQ(Engine()->FindSession(u""), def);
  EXPECT_EQ(TZQBEngine::EngineVersion(), u"2.36 Build 1");
  Engine()->SetActive(true);
  EXPECT_TRUE(Engine()->Active());
  EXPECT_EQ(DatabaseErrorOf([] { Engine()->SetConfigPath(u"/elsewhere"); }),
            u"Cannot perform this operation when the engine has been started");
  // Setting the path it already has is accepted while the engine runs; only a real change is
  // refused.
  EXPECT_NO_THROW(Engine()->SetConfigPath(Engine()->ConfigPath()));
  // A running client engine has no server to time and answers -1, while a stopped engine raises an
  // error, as the end of the test shows.
  EXPECT_EQ(Engine()->GetServerUpTime(), -1);
  Engine()->SetServerTrace(true);  // ignored on a client engine
  EXPECT_FALSE(Engine()->ServerTrace());
  Engine()->SetActive(false);
  EXPECT_FALSE(Engine()->Active());
  EXPECT_EQ(DatabaseErrorOf([] { Engine()->GetServerUpTime(); }),
            u"Cannot perform this operation when the engine has not been started");
}

// Values outside a setting's range are moved to the nearest limit and not refused. Compression
// shows both ends: 12 becomes 9 and -1 becomes 0.
TEST_F(TComponentsTest, SettersClampAndPrefixAsTheirRulesSay) {
  auto session = std::make_unique<TZQBSession>(nullptr);
  // Building the table runs nothing. Set and Get are called in the loop, and int64_t is wide
  // enough for the result of each getter.
  struct TCase {
    const char* Name;
    std::function<void()> Set;
    std::function<int64_t()> Get;
    int64_t Expected;
  } cases[] = {
      {"MaxLogFileSize 1000", [] { Engine()->SetMaxLogFileSize(1000); },
       [] { return Engine()->MaxLogFileSize(); }, 262144},
      {"ServerSessionTimeout 10", [] { Engine()->SetServerSessionTimeout(10); },
       [] { return Engine()->ServerSessionTimeout(); }, 60},
      {"ServerThreadCacheSize 0", [] { Engine()->SetServerThreadCacheSize(0); },
       [] { return Engine()->ServerThreadCacheSize(); }, 1},
      {"ServerDeadSessionInterval 5", [] { Engine()->SetServerDeadSessionInterval(5); },
       [] { return Engine()->ServerDeadSessionInterval(); }, 30},
      {"ServerDeadSessionExpiration 1", [] { Engine()->SetServerDeadSessionExpiration(1); },
       [] { return Engine()->ServerDeadSessionExpiration(); }, 10},
      {"ServerMaxDeadSessions 0", [] { Engine()->SetServerMaxDeadSessions(0); },
       [] { return Engine()->ServerMaxDeadSessions(); }, 1},
      {"RemoteTimeout 5", [&] { session->SetRemoteTimeout(5); },
       [&] { return session->RemoteTimeout(); }, 60},
      {"RemotePingInterval 3", [&] { session->SetRemotePingInterval(3); },
       [&] { return session->RemotePingInterval(); }, 10},
      {"RemoteConnectionTimeout 0", [&] { session->SetRemoteConnectionTimeout(0); },
       [&] { return session->RemoteConnectionTimeout(); }, 1},
      {"RemoteCompression 12", [&] { session->SetRemoteCompression(12); },
       [&] { return session->RemoteCompression(); }, 9},
      {"RemoteCompression -1", [&] { session->SetRemoteCompression(-1); },
       [&] { return session->RemoteCompression(); }, 0},
      {"RecordLockRetryCount -5", [&] { session->SetRecordLockRetryCount(-5); },
       [&] { return session->RecordLockRetryCount(); }, 0},
      {"RecordLockWaitTime -1", [&] { session->SetRecordLockWaitTime(-1); },
       [&] { return session->RecordLockWaitTime(); }, 0},
      {"ProgressTimeInterval 50", [&] { session->SetProgressTimeInterval(50); },
       [&] { return session->ProgressTimeInterval(); }, 100},
  };
  for (const auto& c : cases) {
    c.Set();
    EXPECT_EQ(c.Get(), c.Expected) << c.Name;
  }
  // A missing dot is put in front, so "Cfg" is stored as ".Cfg". An empty extension is ignored and
  // the earlier one stays.
  Engine()->SetConfigExtension(u"Cfg");
  EXPECT_EQ(Engine()->ConfigExtension(), u".Cfg");
  Engine()->SetConfigExtension(u"");
  EXPECT_EQ(Engine()->ConfigExtension(), u".Cfg");
  EXPECT_FALSE(Engine()->ShowUserPasswords());  // default off
  EXPECT_EQ(Engine()->ServerAuthorizedAddresses()->CommaText(), u"*");
}

TEST_F(TComponentsTest, BadBufferedFileLinesStopTheStart) {
  // A valid line has five items, like the good one further down. These have three items, six
  // items, and a text where a number belongs.
  const std::u16string lines[] = {u"a,1,2", u"a,1,2,3,true,6", u"a,x,2,3,true"};
  std::vector<std::string> events;
  for (const auto& line : lines) {
    events.clear();
    // The handlers write into the local list through a reference, so they must be removed before
    // the list goes out of scope.
    Engine()->SetBeforeStop([&](TObject*) { events.push_back("before stop"); });
    Engine()->SetAfterStop([&](TObject*) { events.push_back("after stop"); });
    Engine()->SetAfterStart([&](TObject*) { events.push_back("after start"); });
    TStringList settings;
    settings.Add(line);
    Engine()->SetBufferedFileIOSettings(&settings);
    try {
      Engine()->SetActive(true);
      FAIL() << U8(line);
    } catch (const EZQBError& e) {
      EXPECT_EQ(e.ErrorCode(), 9999);
      std::u16string listed;
      // The message lists the parsed items and not the raw line: "a,1,2" appears as three items,
      // each followed by a line break.
      for (const auto& item : SplitCommaText(line)) listed += item + u"\r\n";
      EXPECT_EQ(e.ErrorMsg(), u"Invalid engine file IO buffer settings found: \"" + listed + u"\"");
    }
    // A failed start runs the stop sequence, so both stop events come although the engine was
    // never active, and the after-start event does not.
    EXPECT_EQ(events, (std::vector<std::string>{"before stop", "after stop"})) << U8(line);
    EXPECT_FALSE(Engine()->Active());
  }
  TStringList good;
  good.Add(u"\"*.ZQBTbl\", 64, 16, 30, true");
  Engine()->SetBufferedFileIOSettings(&good);
  Engine()->SetActive(true);
  EXPECT_TRUE(Engine()->Active());
  // TearDown still finalizes the engine after this test has returned. A handler left in place
  // could then write to the destroyed list.
  Engine()->SetBeforeStop(nullptr);
  Engine()->SetAfterStop(nullptr);
  Engine()->SetAfterStart(nullptr);
}

TEST_F(TComponentsTest, AConfigurationFolderThatCannotBeMadeGivesTheEnginesError) {
  // A plain file stands where the parent folder should be, so the configuration folder below it
  // cannot be created.
  WriteText("plain", "x");
  Engine()->SetConfigPath(U16(Path("plain/config")));
  auto session = std::make_unique<TZQBSession>(nullptr);
  session->SetSessionName(u"S");
  session->SetLoginUser(u"Administrator");
  session->SetLoginPassword(kAdmin);
  try {
    session->Open();
    FAIL();
  } catch (const EZQBError& e) {
    // 9999 marks errors that did not come from the engine itself, so another code shows that the
    // engine's own error came through.
    EXPECT_NE(e.ErrorCode(), 9999) << U8(e.Message());
  }
  EXPECT_FALSE(session->Connected());
  // The failed start must leave the file in the way as it was, neither deleted nor replaced by a
  // folder.
  EXPECT_TRUE(std::filesystem::is_regular_file(Path("plain")));
}

TEST_F(TComponentsTest, SessionRegistryFindsNamesWithoutCase) {
  auto a = std::make_unique<TZQBSession>(nullptr);
  a->SetSessionName(u"Sales");
  EXPECT_EQ(Engine()->FindSession(u"SALES"), a.get());
  EXPECT_EQ(Engine()->FindSession(u""), GetDefaultSession());
  auto b = std::make_unique<TZQBSession>(nullptr);
  // The names differ only in case, so the second one is refused and b stays unnamed.
  EXPECT_EQ(DatabaseErrorOf([&] { b->SetSessionName(u"sales"); }),
            u"Session name 'sales' already exists");
  EXPECT_EQ(DatabaseErrorOf([] { Engine()->GetSessionByName(u"none"); }),
            u"Session name 'none' is not valid");
  TStringList names;
  Engine()->GetSessionNames(&names);
  // The unnamed session b is listed too, as the quoted empty text at the end.
  EXPECT_EQ(names.CommaText(), u"Default,Sales,\"\"");
}

// Auto-session names are the component's own name, an underscore and the lowest free number. The
// owners matter as well, since an auto-session must be the only session of its owner.
TEST_F(TComponentsTest, AutoNamedSessionsTakeTheLowestFreeNumber) {
  TComponent dm(nullptr);
  dm.SetName(u"DM");
  // The owner component frees the sessions made with new here, so they must not be deleted by
  // hand.
  auto* first = new TZQBSession(&dm);
  first->SetName(u"S");
  first->SetAutoSessionName(true);
  EXPECT_EQ(first->SessionName(), u"S_1");
  // The refusal already comes from the constructor, because dm has an auto-session.
  EXPECT_EQ(DatabaseErrorOf([&] { new TZQBSession(&dm); }), u"This auto-session already exists");
  EXPECT_EQ(DatabaseErrorOf([&] { first->SetSessionName(u"X"); }),
            u"Cannot perform this operation on the open auto-session");
  TComponent other(nullptr);
  auto* second = new TZQBSession(&other);
  second->SetName(u"DM");
  second->SetAutoSessionName(true);
  // The numbers are shared by all auto-sessions, whatever their names: S_1 holds number 1, so this
  // one gets 2.
  EXPECT_EQ(second->SessionName(), u"DM_2");
  // Turning the option off gives number 1 back, and the next auto-session takes it although 2 is
  // still in use.
  first->SetAutoSessionName(false);
  TComponent third(nullptr);
  auto* again = new TZQBSession(&third);
  again->SetName(u"T");
  again->SetAutoSessionName(true);
  EXPECT_EQ(again->SessionName(), u"T_1");
  auto* database = new TZQBDatabase(&third);
  // A new database component joins the auto-session of its owner without being told a session
  // name.
  EXPECT_EQ(database->Session(), again);
  EXPECT_EQ(database->SessionName(), u"T_1");
  TComponent crowded(nullptr);
  new TZQBSession(&crowded);
  auto* late = new TZQBSession(&crowded);
  // The rule also holds the other way round: two ordinary sessions may share an owner, but neither
  // can then become an auto-session.
  EXPECT_EQ(DatabaseErrorOf([&] { late->SetAutoSessionName(true); }),
            u"The open auto-session can be the only open session");
}

// ---- Session component ---------------------------------------------------------------

TEST_F(TComponentsTest, LocalSessionLogsInAsTheAdministrator) {
  auto session = AdminSession(u"S1");
  EXPECT_TRUE(session->Connected());
  EXPECT_TRUE(Engine()->Active());
  EXPECT_EQ(session->CurrentUser(), u"Administrator");
  // Even a local session is run by the mixed manager, which is why such a session can also work
  // with remote stores.
  EXPECT_NE(dynamic_cast<TZQBMixedSessionManager*>(session->Handle()), nullptr);
  EXPECT_EQ(DatabaseErrorOf([&] { session->SetLoginUser(u"other"); }),
            u"Cannot perform this operation on an open session");
  session->SetRecordLockRetryCount(-5);  // reaches the open session at once
  EXPECT_EQ(session->Handle()->RowLockRetries(), 0);
  Engine()->SetActive(false);  // disconnects every session
  EXPECT_FALSE(session->Connected());
  // The user name belongs to the connection and is empty again once the session is disconnected.
  EXPECT_EQ(session->CurrentUser(), u"");
}

TEST_F(TComponentsTest, AWrongPasswordFailsTheConnectAfterDisconnecting) {
  std::vector<std::string> events;  // outlives the session's last events
  auto session = std::make_unique<TZQBSession>(nullptr);
  session->SetSessionName(u"S1");
  session->SetLoginUser(u"Administrator");
  session->SetLoginPassword(u"wrong");
  session->BeforeConnect = [&](TObject*) { events.push_back("before connect"); };
  session->AfterConnect = [&](TObject*) { events.push_back("after connect"); };
  session->BeforeDisconnect = [&](TObject*) { events.push_back("before disconnect"); };
  session->AfterDisconnect = [&](TObject*) { events.push_back("after disconnect"); };
  try {
    session->Open();
    FAIL();
  } catch (const EZQBError& e) {
    EXPECT_EQ(e.ErrorCode(), 501);
  }
  // The connection exists before the password is checked, so a refused login has to be undone:
  // both disconnect events come, and the after-connect event does not.
  EXPECT_EQ(events, (std::vector<std::string>{"before connect", "before disconnect",
                                              "after disconnect"}));
  EXPECT_FALSE(session->Connected());
  // With OnLogin the handler gives the credentials.
  int asked = 0;
  // The session still holds the wrong password from above, so the second Open can only succeed
  // with what this handler fills in.
  session->OnLogin = [&](TObject*, std::u16string& User, std::u16string& Password, bool& Go) {
    ++asked;
    User = u"Administrator";
    Password = kAdmin;
    Go = true;
  };
  session->Open();
  // The test needs one question at least and leaves open whether the handler is asked again.
  EXPECT_GE(asked, 1);
  EXPECT_TRUE(session->Connected());
}

TEST_F(TComponentsTest, ASessionWithoutANameFailsAfterBeforeConnect) {
  auto session = std::make_unique<TZQBSession>(nullptr);
  std::vector<std::string> events;
  session->BeforeConnect = [&](TObject*) { events.push_back("before connect"); };
  session->BeforeDisconnect = [&](TObject*) { events.push_back("before disconnect"); };
  EXPECT_EQ(DatabaseErrorOf([&] { session->Open(); }), u"Session name is missing");
  // The missing name is found after the before-connect event but before there is a connection, so
  // no disconnect event follows, unlike after a wrong password.
  EXPECT_EQ(events, (std::vector<std::string>{"before connect"}));
  // The engine was started before the name was checked, and the failed Open does not stop it
  // again.
  EXPECT_TRUE(Engine()->Active());
}

// ---- Database component ----------------------------------------------------------------

TEST_F(TComponentsTest, TransactionsRollBackAndCommitAcrossProcesses) {
  {
    auto session = AdminSession(u"S1");
    CreateShop(*session);
    // The component is declared after its session and so destroyed before it, which lets it leave
    // the session while that still exists.
    TZQBDatabase db(session.get());
    db.SetDatabaseName(u"D");
    db.SetDatabase(u"shop");
    db.Open();
    EXPECT_EQ(DatabaseErrorOf([&] { db.Commit(false); }), u"Database 'D' has no active transaction");
    // Only the named table takes part in this transaction, and its name is matched without regard
    // to case.
    db.StartTransaction(TZQBStringsArray{u"T"}, -1);
    EXPECT_TRUE(db.TableInTransaction(u"t"));
    EXPECT_FALSE(db.TableInTransaction(u"U"));
    EXPECT_EQ(DatabaseErrorOf([&] { db.StartTransaction(TZQBStringsArray{}, -1); }),
              u"Database 'D' already has an active transaction");
    Run(db.Handle(), u"INSERT INTO T VALUES (1)");
    db.Rollback();
    // The rollback removed the row with 1, so the table is empty again.
    EXPECT_EQ(Run(db.Handle(), u"SELECT * FROM T"), 0);
    // Positions count from zero: the integer is the second item and is reported as position 1. No
    // transaction is left open by the refusal, or the next start would fail.
    EXPECT_EQ(DatabaseErrorOf([&] { db.StartTransaction({Variant(u"T"), Variant(int32_t(5))}, -1); }),
              u"Invalid table name passed to StartTransaction in position 1");
    db.StartTransaction({Variant(u"T")}, -1);
    Run(db.Handle(), u"INSERT INTO T VALUES (2)");
    db.Commit(true);
    EXPECT_FALSE(db.InTransaction());
    // An empty list takes in the tables of the whole database, but a name that does not exist
    // there is still reported as not taking part.
    db.StartTransaction(TZQBStringsArray{}, -1);
    EXPECT_TRUE(db.TableInTransaction(u"T"));
    EXPECT_FALSE(db.TableInTransaction(u"NoSuchTable"));
    // Closing ends the open transaction without an explicit rollback.
    db.Close();
    EXPECT_FALSE(db.InTransaction());
    // The check for a closed database comes before the one for a transaction, which is why the
    // message differs from that of the first Commit.
    EXPECT_EQ(DatabaseErrorOf([&] { db.Commit(false); }),
              u"Cannot perform this operation on a closed database");
  }
  Engine()->SetActive(false);  // nothing open when the second process starts
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&] {
    // A forked process starts with copies of its parent's open files. They are closed first, so
    // the child reads the database through files it opens itself.
    child.CloseInheritedFiles();
    auto session = AdminSession(u"S2");
    TZQBDatabase db(session.get());
    db.SetDatabaseName(u"D");
    db.SetDatabase(u"shop");
    db.Open();
    // Only the committed row with 2 may be there. The result becomes the exit code, 0 for one row,
    // since a test failure inside the child would not reach the parent.
    return Run(db.Handle(), u"SELECT * FROM T") == 1 ? 0 : 1;
  }));
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(TComponentsTest, DatabaseNamesAreUniqueInTheirSession) {
  auto session = AdminSession(u"S1");
  TZQBDatabase a(session.get());
  a.SetDatabaseName(u"Main");
  TZQBDatabase b(session.get());
  EXPECT_EQ(DatabaseErrorOf([&] { b.SetDatabaseName(u"MAIN"); }),
            u"Database name 'MAIN' already exists");
  // The session owns this component. It is freed two steps further on, when its name is taken
  // over, so the pointer must not be used after that.
  auto* temporary = new TZQBDatabase(session.get());
  temporary->SetDatabaseName(u"Spare");
  temporary->SetTemporary(true);
  b.SetDatabaseName(u"spare");  // frees the unused temporary component
  EXPECT_EQ(session->FindDatabase(u"SPARE"), &b);
  // The component has neither a name nor a database, and the missing name is what gets reported.
  EXPECT_EQ(DatabaseErrorOf([&] { TZQBDatabase c(session.get()); c.Open(); }),
            u"Database name is missing");
  TZQBDatabase unknown(session.get());
  unknown.SetDatabaseName(u"U");
  unknown.SetDatabase(u"nosuchdb");
  // The component's own checks pass here, so the unknown database is found by the engine and comes
  // back as an EZQBError.
  EXPECT_THROW(unknown.Open(), EZQBError);
  EXPECT_FALSE(unknown.Connected());
}

TEST_F(TComponentsTest, ClosingTheDatabaseDisconnectsItsDataSets) {
  auto session = AdminSession(u"S1");
  CreateShop(*session);
  TZQBDatabase db(session.get());
  db.SetDatabaseName(u"D");
  db.SetDatabase(u"shop");
  db.Open();
  // Plain objects are enough as clients, because the component hands them to the hook and the hook
  // does the rest.
  TObject first, second;
  db.RegisterClient(&first);
  db.RegisterClient(&second);
  std::vector<TObject*> told;
  // The hook takes each object off the client list while Close is still working through that list,
  // so Close must cope with the list shrinking under it.
  db.SetDataSetDisconnectHook([&](TObject* D) {
    told.push_back(D);
    db.UnRegisterClient(D);
  });
  db.StartTransaction(TZQBStringsArray{}, -1);
  EXPECT_EQ(DatabaseErrorOf([&] { db.SetDatabase(u"other"); }),
            u"Cannot perform this operation on an open database");
  db.Close();
  // The clients are told in reverse order, the last registered first.
  EXPECT_EQ(told, (std::vector<TObject*>{&second, &first}));
  EXPECT_FALSE(db.InTransaction());
}

// ---- Component error -----------------------------------------------------------------

TEST(EZQBErrorTest, CarriesTheEnginesCodeOr9999) {
  // For an engine exception the code and the bare text are kept apart, and only Message joins them
  // with the "Error #600" prefix.
  const EZQBError engine(EZQBException(600, u"T"));
  EXPECT_EQ(engine.ErrorCode(), 600);
  EXPECT_EQ(engine.ErrorMsg(), u"T");
  EXPECT_EQ(engine.Message(), u"ZorbricDB Error #600 T");
  const EZQBError positioned(EZQBException(100, u"bad", 3, 7));
  EXPECT_EQ(positioned.ErrorLine(), 3);
  EXPECT_EQ(positioned.ErrorColumn(), 7);
  // An exception without an engine code gets 9999, keeps its text, and has 0 for line and column.
  const EZQBError platform(EDatabaseError(u"Session name is missing"));
  EXPECT_EQ(platform.ErrorCode(), 9999);
  EXPECT_EQ(platform.ErrorMsg(), u"Session name is missing");
  EXPECT_EQ(platform.ErrorLine(), 0);
  EXPECT_EQ(platform.ErrorColumn(), 0);
}

// ZQBHandle runs a step and returns true if it succeeds. The chosen way decides whether a failure
// is thrown again, converted, or turned into a false result, and aborts are treated apart from
// errors.
TEST(EZQBErrorTest, TheFiveWaysHandleFailures) {
  auto abort = [] { throw EZQBAbortException(u"stopped"); };
  auto fail = [] { throw EZQBException(600, u"T"); };
  // An abort becomes the platform's EAbort and not an EZQBError, so code that ignores aborts still
  // recognizes it.
  EXPECT_THROW(ZQBHandle(TZQBErrorWay::Convert, abort), EAbort);
  EXPECT_THROW(ZQBHandle(TZQBErrorWay::Convert, fail), EZQBError);
  EXPECT_FALSE(ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, abort));
  EXPECT_THROW(ZQBHandle(TZQBErrorWay::ConvertIgnoreAbort, fail), EZQBError);
  EXPECT_FALSE(ZQBHandle(TZQBErrorWay::ConvertAbortEmpty, abort));
  EXPECT_THROW(ZQBHandle(TZQBErrorWay::Pass, fail), EZQBException);
  // Swallow turns an engine error into a false result, so the caller has only the return value to
  // learn of it.
  EXPECT_FALSE(ZQBHandle(TZQBErrorWay::Swallow, fail));
  EXPECT_TRUE(ZQBHandle(TZQBErrorWay::Convert, [] {}));
  // Objects that are no exception pass unchanged.
  EXPECT_THROW(ZQBHandle(TZQBErrorWay::Swallow, [] { throw 5; }), int);
  // The application never reports an abort.
  TApplication app;
  int shown = 0;
  app.OnException = [&](TObject*, const Exception&) { ++shown; };
  try {
    ZQBHandle(TZQBErrorWay::Convert, abort);
  } catch (...) {
    // HandleException is given no exception, so it has to be called inside the catch block, where
    // the abort is still the one being handled.
    app.HandleException(nullptr);
  }
  EXPECT_EQ(shown, 0);
}

}  // namespace
