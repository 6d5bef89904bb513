// The dataset components on a real database in a scratch folder: the query
// over a 1,000-row table against a direct engine cursor, editing, filters,
// searches, bookmarks, cached updates and cursor streams; parameters,
// preparing and ExecSQL; master-detail through the query's DataSource;
// update SQL and BLOB streams; the session operations; a second process
// that changes a row and holds a record lock. Every case runs twice: with
// the default session local, and with it remote, through a server process
// (the test server) on 127.0.0.1 over the same folder, one for the suite.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <memory>

#include "engine/catalog/zqbcursor.h"
#include "engine/catalog/zqbcursorrow.h"
#include "engine/catalog/zqbusers.h"
#include "engine/components/zqbcompblobstream.h"
#include "engine/components/zqbcompdatabase.h"
#include "engine/components/zqbcompengine.h"
#include "engine/components/zqbcomperror.h"
#include "engine/components/zqbcompquery.h"
#include "engine/components/zqbcompscript.h"
#include "engine/components/zqbcompsession.h"
#include "engine/components/zqbcompstoredproc.h"
#include "engine/components/zqbcomptable.h"
#include "engine/components/zqbcompupdatesql.h"
#include "engine/foundation/zqberror.h"
#include "engine/local/session/zqblocalsession.h"
#include "engine/remote/zqbremotesession.h"
#include "engine/services/zqbdbmgr.h"
#include "engine/services/zqbstmtmgr.h"
#include "engine/values/zqbrowlist.h"
#include "engine/values/zqbvalue.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbstrings.h"
#include "platform/data/zqbmemdataset.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/platform/zqbtestfolder.h"
#include "tests/support/zqbforkedchild.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbdatasets_test {

namespace {

// Every login in the file uses this password: the fixture's, the one that makes the shared
// server's configuration, the second session's and those of the forked children. They all read a
// configuration written with it.
constexpr char16_t kAdmin[] = u"component admin";
// FillT writes this many rows, and several cases rest on the number. The filter A > 990 expects
// exactly 991 to 1000, Locate looks for 700, and keys such as 5000 and 5001 must be free for new
// rows. A change here has to keep those literals true.
constexpr int32_t kRows = 1000;

std::u16string U16(const std::string& S) { return ZQBFromUtf8(S); }
std::string U8(const std::u16string& S) { return zqbremotetest::U8(S); }

// Runs one statement straight on the engine's database manager, below the components. The result
// is the row count of a result set, or the number of affected rows when the statement gives no
// cursor.
int32_t RunSQL(TZQBDatabaseManager* Db, const std::u16string& SQL) {
  TZQBStatementManager* s = Db->PrepareStatement(SQL);
  int32_t rows = 0;
  try {
    // The cursor lives only inside the try block, so it is gone before either call of
    // FreeStatementManager releases the statement it came from.
    std::unique_ptr<TZQBCursor> result(s->Execute());
    // Execute gives null for a statement without a result set, such as CREATE TABLE, and then the
    // statement holds the count.
    rows = result ? result->RowCount() : s->GetAffectedRowCount();
  } catch (...) {
    // The statement goes back to its manager on the failing path too, and the original exception
    // goes on to the caller.
    Db->FreeStatementManager(s);
    throw;
  }
  Db->FreeStatementManager(s);
  return rows;
}

// Runs the step and gives the message of the EDatabaseError it raised, so that a case can compare
// the exact text with EXPECT_EQ. An exception that is not an EDatabaseError passes through and
// fails the case.
template <typename TStep>
std::u16string ErrorOf(TStep&& Step) {
  try {
    Step();
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
  // An ordinary text rather than an exception: a step that raises nothing shows up as a mismatch
  // against the expected message. The export case compares with this very text to require some
  // error without naming it.
  return u"(nothing raised)";
}

enum class TDataSetSession { Local, Remote };

// Each case has its own instance, scratch folder and default session. What outlives a case is the
// static part: the server process, its folder and its port.
class TDataSetsTest : public TScratchFolderTest, public testing::WithParamInterface<TDataSetSession> {
 protected:
  TDataSetsTest() : TScratchFolderTest("zqbdatasets") {}
  // Brings a case to the same state for both kinds of session: an open default session of
  // Administrator and a database "shop" with the tables and the procedure of kSchema, all empty.
  // The component layer is initialized before the global engine and the default session are used.
  void SetUp() override {
    TScratchFolderTest::SetUp();
    // Set before any password is made, so that the administrator's password and the logins that
    // check it use the single iteration. Every case logs in at least once.
    SetUserPasswordHashIterations(1);
    ZQBComponentsInitialize();
    if (Remote()) {
      SetUpRemote();
      return;
    }
    std::filesystem::create_directory(Path("config"));
    // The configuration folder is set before the password and before Open, since both work on the
    // configuration in that folder.
    GetGlobalEngine()->SetConfigPath(U16(Path("config")));
    GetGlobalEngine()->SetAdministratorPassword(kAdmin);
    TZQBSession* def = GetDefaultSession();
    def->SetLoginUser(u"Administrator");
    def->SetLoginPassword(kAdmin);
    def->Open();
    // The cast holds because the remote case returned above: the default session's handle is then
    // a local session manager.
    auto* local = static_cast<TZQBLocalSessionManager*>(def->Handle());
    TZQBDatabaseContainer* d = local->BeginCreateDatabase(u"shop");
    // The container is filled between BeginCreateDatabase and EndCreateDatabase, so the path has
    // to be set before the second call.
    d->SetPath(U16(Path("shop")));
    local->EndCreateDatabase(d);
    TZQBDatabaseManager* db = local->OpenDatabase(u"shop", ltShared);
    for (const char16_t* sql : kSchema) RunSQL(db, sql);
    // The schema is made through an engine handle of its own, which is released here. The case
    // then opens "shop" through its components, and one that needs exclusive use finds no handle
    // left from the setup.
    local->CloseDatabase(db);
  }
  // The order matters. The case's components go first, then a fresh set of them removes the case's
  // database from a server that still runs, and the scratch folder with the database files goes
  // last.
  void TearDown() override {
    ZQBComponentsFinalize();
    if (Remote() && SharedServer && !SharedServer->Ended()) DropSharedObjects();
    TScratchFolderTest::TearDown();
  }
  // The server process ends with the suite.
  static void TearDownTestSuite() {
    // The process ends before its configuration folder is deleted under it. In a suite of local
    // cases both are empty and nothing happens here.
    SharedServer.reset();
    if (!SharedFolder.empty()) {
      // The overload with an error code does not throw, so a folder that cannot be removed does
      // not disturb the end of the suite.
      std::error_code ec;
      std::filesystem::remove_all(SharedFolder, ec);
      SharedFolder.clear();
    }
  }

  bool Remote() const { return GetParam() == TDataSetSession::Remote; }

  // The tables and the procedure every case starts from.
  static constexpr const char16_t* kSchema[] = {
      u"CREATE TABLE T (A INTEGER, B VARCHAR(20), C FLOAT, PRIMARY KEY (A))",
      u"CREATE TABLE D (A INTEGER, N INTEGER, PRIMARY KEY (A, N))",
      u"CREATE TABLE U (A INTEGER, B VARCHAR(20), C FLOAT, PRIMARY KEY (A))",
      u"CREATE TABLE M (ID INTEGER, DATA BLOB, PRIMARY KEY (ID))",
      u"CREATE PROCEDURE Twice (IN X INTEGER, OUT Y INTEGER) BEGIN SET Y = X * 2; END",
  };

  // The remote cases share one server process (the test server) on
  // 127.0.0.1, started by the first of them over a configuration folder of
  // the suite; this test's "config" links to it. Each case gets a database
  // "shop" of its own in its scratch folder, made through the server, and
  // its own sessions; what it added to the configuration goes at its end.
  // A server that ended fails every case after it.
  void SetUpRemote() {
    // An ASSERT inside StartSharedServer leaves only that function, so the two checks after it are
    // what stops this case. A start that failed leaves SharedServer null, and the next remote case
    // tries again.
    if (!SharedServer) StartSharedServer();
    ASSERT_TRUE(SharedServer) << "the shared server did not start";
    ASSERT_FALSE(SharedServer->Ended()) << "the shared server ended:\n" << SharedServer->Lines();
    Port = SharedPort;
    // Through the link a case finds the server's files under the same name as a local run does:
    // the export case looks for "config/s/t.csv" in both.
    std::filesystem::create_directory_symlink(SharedFolder + "/config", Path("config"));
    // This process's own engine gets a separate folder, so that it does not work on the
    // configuration the server has open.
    std::filesystem::create_directory(Path("client"));
    GetGlobalEngine()->SetConfigPath(U16(Path("client")));
    TZQBSession* def = GetDefaultSession();
    // The session type and the port must be in place before Open, which decides by them what kind
    // of handle the session gets.
    SameKindAsDefault(*def);
    def->SetLoginUser(u"Administrator");
    def->SetLoginPassword(kAdmin);
    def->Open();
    // Without this check a session that fell back to a local engine could pass the remote run
    // without a single call to the server.
    ASSERT_NE(dynamic_cast<TZQBRemoteSessionManager*>(def->Handle()), nullptr);
    // Nothing of an earlier case is left.
    ASSERT_EQ(def->Execute(u"SELECT * FROM Databases", nullptr, nullptr), 0);
    // Execute of a SELECT returns the number of rows, so 0 means that the list is empty. A case
    // that failed to clean up is noticed here, at the start of the next one.
    ASSERT_EQ(def->Execute(u"SELECT * FROM Stores", nullptr, nullptr), 0);
    def->Execute(u"CREATE DATABASE \"shop\" PATH '" + U16(Path("shop")) + u"'", nullptr, nullptr);
    TZQBDatabase* db = def->OpenDatabase(u"shop");
    for (const char16_t* sql : kSchema) db->Execute(sql, nullptr, nullptr);
    def->CloseDatabase(db);
    // CloseDatabase alone keeps the database component in the session, as the SessionOperations
    // case shows. Dropping the connections lets each case start with no "shop" open.
    def->DropConnections();
  }

  // Makes the folder and the configuration, then starts the process on a free port. It uses static
  // members only, since the server belongs to the suite and not to the case that happens to come
  // first.
  static void StartSharedServer() {
    std::string pattern = "/tmp/zqbdatasetsrvXXXXXX";
    // mkdtemp replaces the six X characters in the buffer it is given, so afterwards the string
    // holds the real folder name.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    SharedFolder = pattern;
    const std::string config = SharedFolder + "/config";
    std::filesystem::create_directory(config);
    // The configuration with Administrator's password, made here first; the
    // server then opens it.
    GetGlobalEngine()->SetConfigPath(U16(config));
    GetGlobalEngine()->SetAdministratorPassword(kAdmin);
    TZQBSession* def = GetDefaultSession();
    def->SetLoginUser(u"Administrator");
    def->SetLoginPassword(kAdmin);
    def->Open();
    // The session is closed and the engine stopped before the server starts, so that this process
    // no longer has the configuration open when the server opens it.
    def->Close();
    GetGlobalEngine()->SetActive(false);
    SharedPort = zqbremotetest::FreePort();
    auto server = std::make_unique<zqbremotetest::TServerProcess>();
    ASSERT_TRUE(server->Start(ZQB_TEST_SERVER_PROGRAM, {"--config", config, "--port", std::to_string(SharedPort)}))
        << server->Lines();
    // Assigned only after a successful start: SetUpRemote takes a non-null SharedServer as proof
    // that the server came up.
    SharedServer = std::move(server);
  }

  // The case's database and store leave the server's configuration, through
  // a session of their own (the case's components are gone).
  void DropSharedObjects() {
    // TearDown has already finalized the components, so they are initialized once more for this
    // cleanup and finalized again at its end.
    ZQBComponentsInitialize();
    GetGlobalEngine()->SetConfigPath(U16(Path("client")));
    TZQBSession* def = GetDefaultSession();
    SameKindAsDefault(*def);
    def->SetLoginUser(u"Administrator");
    def->SetLoginPassword(kAdmin);
    try {
      def->Open();
      // Only a case that exports makes a store, hence the check before the drop. The name "s" is
      // fixed here: a new case that makes a store of another name must extend this, or the drop
      // fails.
      if (def->Execute(u"SELECT * FROM Stores", nullptr, nullptr) > 0)
        def->Execute(u"DROP STORE \"s\"", nullptr, nullptr);
      // The database can be missing when the setup stopped early. KEEP CONTENTS takes it out of
      // the configuration only; its files lie in the scratch folder, which TearDown removes
      // afterwards.
      if (def->Execute(u"SELECT * FROM Databases", nullptr, nullptr) > 0)
        def->Execute(u"DROP DATABASE \"shop\" KEEP CONTENTS", nullptr, nullptr);
    } catch (const EDatabaseError& e) {
      // Reported as a failure instead of being thrown on, so that the components are still
      // finalized and TearDown goes on to remove the folder.
      ADD_FAILURE() << "the case's database or store could not go: " << U8(e.Message());
    }
    ZQBComponentsFinalize();
  }

  // Null until a remote case has started the server. It is one per process, not per case, because
  // every case is a new instance of the fixture.
  static inline std::unique_ptr<zqbremotetest::TServerProcess> SharedServer;
  static inline std::string SharedFolder;
  static inline int SharedPort = 0;

  // Another session component reaches the database as the default one.
  void SameKindAsDefault(TZQBSession& Session) {
    // A local run leaves the component at its default session type, so callers can use this
    // without asking which kind of run it is.
    if (!Remote()) return;
    Session.SetSessionType(stRemote);
    Session.SetRemotePort(Port);
    Session.SetRemotePing(false);
    Session.SetRemoteConnectionTimeout(30);
  }

  // This case's copy of the shared port, which SameKindAsDefault gives to every session component.
  // It stays 0 in a local run, where it is not used.
  int Port = 0;

  // T holds A = 1 .. kRows, B = "name <A>", C = A / 2, written through one
  // prepared query executed again for every row.
  void FillT() {
    TZQBQuery insert(nullptr);
    insert.SetDatabaseName(u"shop");
    insert.SQL()->SetText(u"INSERT INTO T VALUES (:A, :B, :C)");
    // The explicit Prepare keeps the statement over all 1,000 executions; each round only sets new
    // parameter values. The check after the loop confirms that ExecSQL did not unprepare it.
    insert.Prepare();
    for (int32_t i = 1; i <= kRows; ++i) {
      insert.ParamByName(u"A")->SetValue(Variant(i));
      insert.ParamByName(u"B")->SetValue(Variant(u"name " + U16(std::to_string(i))));
      // Halves are exact in binary floating point, for example 3.5 for row 7, so the cases may
      // compare C for equality after it has been through a stream or a file.
      insert.ParamByName(u"C")->SetValue(Variant(i / 2.0));
      insert.ExecSQL();
      // In a helper this ends FillT only; the case itself goes on with a table that is not full.
      ASSERT_EQ(insert.RowsAffected(), 1);
    }
    EXPECT_TRUE(insert.Prepared());
  }

  // Gives a query on "shop" that is neither prepared nor opened, owned by the caller. With Live
  // set it asks for a sensitive result, which the editing cases need: without it the query is
  // read-only even when ReadOnly is off.
  std::unique_ptr<TZQBQuery> Query(const std::u16string& SQL, bool Live = false) {
    auto q = std::make_unique<TZQBQuery>(nullptr);
    q->SetDatabaseName(u"shop");
    q->SQL()->SetText(SQL);
    q->SetRequestSensitive(Live);
    return q;
  }

  static int32_t A(TDataSet& D) { return D.FieldByName(u"A")->AsInteger(); }
};

// ---- Reading --------------------------------------------------------------------------

TEST_P(TDataSetsTest, AQueryScrollsBothWaysAndAgreesWithTheEngineCursor) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  q->Open();
  EXPECT_EQ(q->RecordCount(), kRows);
  ASSERT_EQ(q->FieldCount(), 3);
  EXPECT_EQ(q->Fields(1)->DataType(), ftWideString);
  EXPECT_EQ(q->Fields(2)->DataType(), ftFloat);

  // The engine cursor walked directly over the same statement.
  TZQBDatabaseManager* db = q->DBHandle();
  TZQBStatementManager* s = db->PrepareStatement(u"SELECT * FROM T ORDER BY A");
  std::unique_ptr<TZQBCursor> cursor(s->Execute());
  std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
  cursor->First();
  int32_t n = 0;
  while (!q->Eof()) {
    ASSERT_FALSE(cursor->EoF());
    cursor->GetCurrentRow(row.get(), false);
    // The dataset counts its fields from 0, the engine row its values so that A, B and C are items
    // 1, 2 and 3.
    EXPECT_EQ(A(*q), row->Values()->Items(1)->GetInteger());
    std::u16string b;
    row->Values()->Items(2)->GetString(b);
    EXPECT_EQ(q->FieldByName(u"B")->AsString(), b);
    EXPECT_DOUBLE_EQ(q->FieldByName(u"C")->AsFloat(), row->Values()->Items(3)->GetDouble());
    ++n;
    q->Next();
    cursor->Next();
  }
  EXPECT_EQ(n, kRows);
  // Both ends are checked: the loop stops with the query, and this shows that the cursor has no
  // row more.
  EXPECT_TRUE(cursor->EoF());
  // The cursor is released before the statement it was made from.
  cursor.reset();
  db->FreeStatementManager(s);

  q->Last();
  int32_t expect = kRows;
  // Bof turns true only when Prior is tried on the first record, so the body also runs for record
  // 1. From 1000 the counter goes down once for each of the 1,000 records and ends at 0.
  while (!q->Bof()) {
    ASSERT_EQ(A(*q), expect);
    --expect;
    q->Prior();
  }
  EXPECT_EQ(expect, 0);
}

TEST_P(TDataSetsTest, BookmarksLocateAndLookup) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  q->Open();
  // Opening stands on record 1, so a move by 499 reaches record 500.
  q->MoveBy(499);
  ASSERT_EQ(A(*q), 500);
  const TBookmark at500 = q->GetBookmark();
  q->Next();
  const TBookmark at501 = q->GetBookmark();
  EXPECT_EQ(q->CompareBookmarks(at500, at501), -1);
  EXPECT_EQ(q->CompareBookmarks(at501, at500), 1);
  EXPECT_EQ(q->CompareBookmarks(at500, at500), 0);
  // Empty bookmarks have an order too: two of them are equal, and an empty one sorts after any
  // real one, hence 1 and -1 in the next two checks.
  EXPECT_EQ(q->CompareBookmarks({}, {}), 0);
  EXPECT_EQ(q->CompareBookmarks({}, at500), 1);
  EXPECT_EQ(q->CompareBookmarks(at500, {}), -1);
  q->First();
  q->GotoBookmark(at500);
  EXPECT_EQ(A(*q), 500);
  EXPECT_TRUE(q->BookmarkValid(at501));

  EXPECT_TRUE(q->Locate(u"A", Variant(700), 0));
  EXPECT_EQ(A(*q), 700);
  EXPECT_FALSE(q->Locate(u"A", Variant(kRows + 5), 0));
  // Only the letter case is ignored; the whole value still has to match, so this finds "name 42"
  // and not "name 420".
  EXPECT_TRUE(q->Locate(u"B", Variant(u"NAME 42"), loCaseInsensitive));
  EXPECT_EQ(A(*q), 42);
  // With loPartialKey the text is a prefix. It fits row 99 and rows 990 to 999 alike, so only the
  // first seven characters of the hit are compared.
  EXPECT_TRUE(q->Locate(u"B", Variant(u"name 99"), loPartialKey));
  EXPECT_EQ(q->FieldByName(u"B")->AsString().substr(0, 7), u"name 99");
  // More values than fields: only as many as there are fields count.
  EXPECT_TRUE(q->Locate(u"A;B", Variant::FromArray({Variant(8), Variant(u"name 8"), Variant(1)}), 0));
  EXPECT_EQ(A(*q), 8);
  EXPECT_EQ(ErrorOf([&] { q->Locate(u"  ", Variant(1), 0); }), u"No fields specified for locate");

  q->Locate(u"A", Variant(300), 0);
  const TBookmark before = q->GetBookmark();
  // Lookup reads another record without leaving the current one. The visible record, its bookmark
  // and the step to 301 afterwards are all checked, because the cursor below could have moved
  // while the displayed record stayed.
  EXPECT_EQ(q->Lookup(u"A", Variant(10), u"B").AsString(), u"name 10");
  EXPECT_TRUE(q->Lookup(u"A", Variant(-1), u"B").IsNull());
  EXPECT_EQ(A(*q), 300);
  EXPECT_EQ(q->CompareBookmarks(q->GetBookmark(), before), 0);
  q->Next();
  EXPECT_EQ(A(*q), 301);
}

TEST_P(TDataSetsTest, FiltersAndFinds) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  q->Open();
  // A filter text alone does nothing until Filtered.
  q->SetFilter(u"A > 990");
  EXPECT_EQ(A(*q), 1);
  q->SetFiltered(true);
  std::vector<int32_t> seen;
  for (q->First(); !q->Eof(); q->Next()) seen.push_back(A(*q));
  EXPECT_EQ(seen, (std::vector<int32_t>{991, 992, 993, 994, 995, 996, 997, 998, 999, 1000}));

  // The handler works together with the filter text: of the ten rows above 990 the even ones
  // remain. It takes effect on the open and already filtered dataset.
  q->SetOnFilterRecord([](TDataSet* D, bool& Accept) { Accept = D->FieldByName(u"A")->AsInteger() % 2 == 0; });
  seen.clear();
  for (q->First(); !q->Eof(); q->Next()) seen.push_back(A(*q));
  EXPECT_EQ(seen, (std::vector<int32_t>{992, 994, 996, 998, 1000}));
  q->SetOnFilterRecord(nullptr);

  // A filter that does not compile gives its error; the dataset goes on.
  try {
    q->SetFilter(u"A >>> ");
    ADD_FAILURE() << "no error";
  } catch (const EZQBError& e) {
    EXPECT_NE(e.ErrorCode(), 9999);
  }
  // Whatever filter text the failed call left, switching the filter off and clearing the text
  // brings back all rows, as the count below checks.
  q->SetFiltered(false);
  q->SetFilter(u"");
  q->First();
  EXPECT_EQ(A(*q), 1);
  EXPECT_EQ(q->RecordCount(), kRows);

  // Find runs the filter for the call only.
  q->SetFilter(u"A >= 500 AND A < 503");
  EXPECT_TRUE(q->FindFirst());
  EXPECT_EQ(A(*q), 500);
  EXPECT_TRUE(q->FindNext());
  EXPECT_EQ(A(*q), 501);
  EXPECT_TRUE(q->FindLast());
  EXPECT_EQ(A(*q), 502);
  // The dataset stands on 502, the last row the filter takes, so there is no next one to find.
  EXPECT_FALSE(q->FindNext());
  // Plain navigation after the searches sees rows 1 and 2, which the filter text would refuse. The
  // finds therefore left the filter switched off.
  q->First();
  q->Next();
  EXPECT_EQ(A(*q), 2);
}

TEST_P(TDataSetsTest, FilterHandlerAndFilterFailures) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  q->Open();
  q->SetOnFilterRecord([](TDataSet* D, bool& Accept) {
    Accept = true;
    if (D->FieldByName(u"A")->AsInteger() == 3) throw EDatabaseError(u"bad row");
  });
  // An exception of the filter handler goes to the application's handler;
  // the row keeps Accept.
  q->SetFiltered(true);
  int32_t count = 0;
  // Row 3, where the handler throws, is among the first ten rows. It had set Accept to true before
  // it threw, so the row is counted like the others and ten steps are enough to show it.
  for (q->First(); !q->Eof() && count < 10; q->Next()) ++count;
  EXPECT_EQ(count, 10);
  q->SetFiltered(false);
  q->SetOnFilterRecord(nullptr);

  // A filter whose expression fails on a row gives its error at once.
  q->SetFilter(u"CAST(CASE WHEN A = 5 THEN 'x' ELSE '1' END AS INTEGER) = 1");
  // The expression compiles, so setting the text raises nothing. Only when the filter is switched
  // on is it evaluated for rows, and at A = 5 the cast of 'x' to INTEGER fails.
  EXPECT_THROW(q->SetFiltered(true), EZQBError);
  q->SetFiltered(false);
  q->SetFilter(u"");
}

TEST_P(TDataSetsTest, AFailingFetchIsTracedAndRaisedByTheNavigation) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  // Persistent fields: A and a calculated field whose handler fails on
  // row 5, inside the fetch of that row.
  auto* a = new TIntegerField(q.get());
  a->SetFieldName(u"A");
  // Attaching fields before Open makes them the dataset's whole field list: the field count is 2
  // afterwards, without B and C.
  a->SetDataSet(q.get());
  auto* x = new TIntegerField(q.get());
  x->SetFieldName(u"X");
  // A calculated field has no column in the table. OnCalcFields gives its value as each record is
  // fetched, so an exception there is a failure of the fetch.
  x->SetFieldKind(fkCalculated);
  x->SetDataSet(q.get());
  q->OnCalcFields = [](TDataSet* D) {
    const int32_t v = D->FieldByName(u"A")->AsInteger();
    if (v == 5) throw EDatabaseError(u"calc failed");
    D->FieldByName(u"X")->SetAsInteger(v * 10);
  };
  q->Open();
  EXPECT_EQ(q->FieldCount(), 2);
  EXPECT_EQ(q->FieldByName(u"X")->AsInteger(), 10);
  // From record 1 a move by 3 stands on row 4, the last one before the failure, so the next single
  // step is the one that has to fetch row 5.
  q->MoveBy(3);
  EXPECT_EQ(q->FieldByName(u"X")->AsInteger(), 40);
  // Cleared directly before the failing step, so that a trace line found afterwards comes from
  // that step.
  ClearTraceLines();
  EXPECT_EQ(ErrorOf([&] { q->Next(); }), u"calc failed");
  bool traced = false;
  for (const auto& line : TraceLines()) traced = traced || line.find(u"calc failed") != std::u16string::npos;
  EXPECT_TRUE(traced);
  // The dataset stays usable.
  q->First();
  EXPECT_EQ(A(*q), 1);
  q->OnCalcFields = nullptr;
  q->Close();
}

// ---- Editing ----------------------------------------------------------------------------

TEST_P(TDataSetsTest, ALiveQueryEditsInsertsAndDeletes) {
  FillT();
  auto q = Query(u"SELECT * FROM T", true);
  q->Open();
  // A sensitive result over one table can be modified; the edits below go through the query to the
  // table itself.
  EXPECT_TRUE(q->CanModify());
  q->Locate(u"A", Variant(10), 0);
  q->Edit();
  q->FieldByName(u"B")->SetAsString(u"ten");
  q->Post();
  q->Edit();
  q->FieldByName(u"B")->SetAsString(u"never");
  // The cancelled edit falls back to the value posted just before, "ten", and not to the original
  // "name 10".
  q->Cancel();
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"ten");

  q->Append();
  q->FieldByName(u"A")->SetAsInteger(5000);
  q->FieldByName(u"B")->SetAsString(u"new");
  q->FieldByName(u"C")->Clear();
  q->Post();
  EXPECT_EQ(A(*q), 5000);
  q->Insert();
  q->FieldByName(u"A")->SetAsInteger(5001);
  // B and C were not set here, so the new row holds nulls in them. The check query below relies on
  // that for B.
  q->Post();
  // Two inserts on 1,000 rows give 1,002, and the delete of row 20 leaves 1,001.
  EXPECT_EQ(q->RecordCount(), kRows + 2);
  ASSERT_TRUE(q->Locate(u"A", Variant(20), 0));
  q->Delete();
  EXPECT_EQ(q->RecordCount(), kRows + 1);

  // A second query reads what reached the table. Four keys are asked for and three rows come back,
  // since 20 was deleted; by the order on A they are 10, 5000 and 5001.
  auto check = Query(u"SELECT B, C FROM T WHERE A IN (10, 20, 5000, 5001) ORDER BY A");
  check->Open();
  ASSERT_EQ(check->RecordCount(), 3);
  EXPECT_EQ(check->FieldByName(u"B")->AsString(), u"ten");
  check->Next();
  EXPECT_EQ(check->FieldByName(u"B")->AsString(), u"new");
  EXPECT_TRUE(check->FieldByName(u"C")->IsNull());
  check->Next();
  EXPECT_TRUE(check->FieldByName(u"B")->IsNull());

  // A duplicate key is the engine's error; the dataset stays in dsInsert.
  q->Append();
  q->FieldByName(u"A")->SetAsInteger(1);
  EXPECT_THROW(q->Post(), EZQBError);
  EXPECT_EQ(q->State(), dsInsert);
  q->Cancel();
  EXPECT_EQ(q->State(), dsBrowse);
}

TEST_P(TDataSetsTest, CachedUpdatesApplyAndCancel) {
  FillT();
  auto q = Query(u"SELECT * FROM T", true);
  q->Open();
  q->BeginCachedUpdates();
  EXPECT_TRUE(q->CachingUpdates());
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  q->Edit();
  q->FieldByName(u"B")->SetAsString(u"cached");
  q->Post();
  EXPECT_TRUE(q->CachedUpdatesModified());
  // Cancelling does two things: it ends the caching and throws the posted changes away, so the row
  // shows its table value again.
  q->CancelCachedUpdates();
  EXPECT_FALSE(q->CachingUpdates());
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"name 7");

  q->BeginCachedUpdates();
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  q->Edit();
  q->FieldByName(u"B")->SetAsString(u"applied");
  q->Post();
  q->ApplyCachedUpdates();
  EXPECT_FALSE(q->CachingUpdates());
  // The value is read through another query, which does not see the first one's cache: it shows
  // that the change arrived in the table.
  auto check = Query(u"SELECT B FROM T WHERE A = 7");
  check->Open();
  EXPECT_EQ(check->FieldByName(u"B")->AsString(), u"applied");
}

TEST_P(TDataSetsTest, RecordLocksAndFieldFacts) {
  FillT();
  auto q = Query(u"SELECT * FROM T", true);
  q->Open();
  ASSERT_TRUE(q->Locate(u"A", Variant(11), 0));
  EXPECT_FALSE(q->RecordIsLocked());
  q->LockCurrentRecord();
  EXPECT_TRUE(q->RecordIsLocked());
  q->UnlockCurrentRecord();
  EXPECT_FALSE(q->RecordIsLocked());
  q->LockCurrentRecord();
  // Releases the lock although it was taken for one record with LockCurrentRecord.
  q->UnlockAllRecords();
  EXPECT_FALSE(q->RecordIsLocked());
  EXPECT_EQ(q->GetYearMonthIntervalTypeForField(u"A"), ymUnknown);
  // A field name that does not exist gives the unknown type here and no error.
  EXPECT_EQ(q->GetDayTimeIntervalTypeForField(u"nothing"), dtUnknown);
  // The lower-case name finds column B, so field names are compared without regard to case. An
  // INTEGER column like A has no collation, and its answer is empty.
  EXPECT_FALSE(q->GetCollationForField(u"b").empty());
  EXPECT_TRUE(q->GetCollationForField(u"A").empty());
  EXPECT_EQ(q->RecNo(), -1);
  EXPECT_EQ(ErrorOf([&] { q->SetSequenceField(u"B"); }),
            u"A sequence field must have an Integer field type");
  // The refused sequence field was not taken over: the dataset still counts as not sequenced.
  EXPECT_FALSE(q->IsSequenced());
  EXPECT_EQ(ErrorOf([&] { q->FieldByName(u"B")->SetAsString(u"x"); }),
            u"Dataset not in edit or insert mode");
}

TEST_P(TDataSetsTest, AFailingApplyLeavesCachingOnWithItsChanges) {
  FillT();
  auto q = Query(u"SELECT * FROM T", true);
  q->Open();
  q->BeginCachedUpdates();
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  q->Edit();
  q->FieldByName(u"B")->SetAsString(u"cached");
  q->Post();
  // The row goes from the table meanwhile: its cached update finds nothing.
  auto del = Query(u"DELETE FROM T WHERE A = 7");
  del->ExecSQL();
  ASSERT_EQ(del->RowsAffected(), 1);
  EXPECT_THROW(q->ApplyCachedUpdates(), EZQBError);
  // The failed apply loses nothing. Caching stays on and row 7 is still found with its cached
  // value, although the table no longer has it, so the caller can still decide to cancel.
  EXPECT_TRUE(q->CachingUpdates());
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"cached");
  q->CancelCachedUpdates();
  EXPECT_FALSE(q->CachingUpdates());
  // With the cache gone the dataset shows the table as it is, and there row 7 has been deleted.
  EXPECT_FALSE(q->Locate(u"A", Variant(7), 0));
  // Closing while caching drops the cached changes.
  q->BeginCachedUpdates();
  ASSERT_TRUE(q->Locate(u"A", Variant(8), 0));
  q->Delete();
  q->Close();
  // The delete of row 8 was only cached when the query closed, so the table still has the row.
  auto check = Query(u"SELECT * FROM T WHERE A = 8");
  check->Open();
  EXPECT_EQ(check->RecordCount(), 1);
}

TEST_P(TDataSetsTest, SaveToStreamThenLoadFromStreamGivesTheSameRows) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  q->Open();
  q->MoveBy(3);
  TMemoryStream stream;
  // Saving has to pass over all rows, yet the dataset is back on row 4 afterwards.
  q->SaveToStream(&stream);
  EXPECT_GT(stream.Size(), 0);
  EXPECT_EQ(A(*q), 4);

  auto u = Query(u"SELECT * FROM U", true);
  u->Open();
  // The stream is handed over as the save left it, without setting its position back, and the load
  // still has to give all 1,000 rows.
  u->LoadFromStream(&stream);
  EXPECT_EQ(u->RecordCount(), kRows);
  auto check = Query(u"SELECT * FROM U ORDER BY A");
  check->Open();
  q->First();
  while (!q->Eof()) {
    ASSERT_EQ(A(*check), A(*q));
    ASSERT_EQ(check->FieldByName(u"B")->AsString(), q->FieldByName(u"B")->AsString());
    q->Next();
    check->Next();
  }
  // Together with the loop, which ends with the source, this proves that the copy has no extra
  // rows.
  EXPECT_TRUE(check->Eof());
}

TEST_P(TDataSetsTest, ExportToAStoreThenImportGivesTheSameRows) {
  FillT();
  // The relative store path is taken from the configuration folder of whoever runs the engine. The
  // exported file is therefore looked for in "config/s", which in a remote run leads to the
  // server's folder.
  GetDefaultSession()->Execute(u"CREATE STORE \"s\" AS LOCAL PATH 's'", nullptr, nullptr);
  auto q = Query(u"SELECT * FROM T ORDER BY A", true);
  q->Open();
  q->MoveBy(4);
  // An empty column list takes all columns, and -1 as the last argument sets no limit on the rows.
  // The import below uses the same formats, since separators, quotes and date patterns have to
  // agree for the values to come back unchanged.
  q->Export(u"t.csv", u"s", {}, ffDelimited, feAuto, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz",
            u"AM", u"PM", u'.', u"TRUE", u"FALSE", true, -1);
  EXPECT_EQ(A(*q), 5);  // the export leaves the dataset where it stood
  ASSERT_TRUE(std::filesystem::exists(Path("config/s/t.csv")));

  auto u = Query(u"SELECT * FROM U", true);
  u->Open();
  EXPECT_EQ(u->RecordCount(), 0);
  u->Import(u"t.csv", u"s", {}, ffDelimited, feAuto, u',', u'"', u"yyyy-mm-dd", u"hh:mm:ss.zzz",
            u"AM", u"PM", u'.', u"TRUE", u"FALSE", true, -1);
  EXPECT_EQ(u->RecordCount(), kRows);
  auto check = Query(u"SELECT * FROM U ORDER BY A");
  check->Open();
  for (q->First(); !q->Eof(); q->Next(), check->Next()) {
    ASSERT_EQ(A(*check), A(*q));
    ASSERT_EQ(check->FieldByName(u"B")->AsString(), q->FieldByName(u"B")->AsString());
    ASSERT_EQ(check->FieldByName(u"C")->AsFloat(), q->FieldByName(u"C")->AsFloat());
  }
  EXPECT_TRUE(check->Eof());

  // A column list and MaxRows, as XML.
  q->Export(u"t.xml", u"s", {u"A", u"B"}, ffXML, feUnicode, u',', u'"', u"yyyy-mm-dd",
            u"hh:mm:ss.zzz", u"AM", u"PM", u'.', u"TRUE", u"FALSE", true, 3);
  auto d = Query(u"SELECT * FROM T WHERE A > 100", true);
  d->Open();
  ASSERT_TRUE(d->Locate(u"A", Variant(101), 0));
  TZQBQuery emptied(nullptr);
  GetDefaultSession()->OpenDatabase(u"shop")->Execute(u"DELETE FROM U", nullptr, &emptied);
  // The rows were deleted by another query, so the dataset is closed and opened again before the
  // second import.
  u->Close();
  u->Open();
  u->Import(u"t.xml", u"s", {u"A", u"B"}, ffXML, feAuto, u',', u'"', u"yyyy-mm-dd",
            u"hh:mm:ss.zzz", u"AM", u"PM", u'.', u"TRUE", u"FALSE", true, -1);
  EXPECT_EQ(u->RecordCount(), 3);
  // The XML file holds A and B only, so the third column stays null in the three imported rows.
  EXPECT_TRUE(u->FieldByName(u"C")->IsNull());

  // A missing file or store is the engine's error; a closed dataset refuses.
  EXPECT_THROW(u->Import(u"none.csv", u"s", {}, ffDelimited, feAuto, u',', u'"', u"yyyy-mm-dd",
                         u"hh:mm:ss.zzz", u"AM", u"PM", u'.', u"TRUE", u"FALSE", true, -1),
               EZQBError);
  EXPECT_THROW(q->Export(u"t.csv", u"nostore", {}, ffDelimited, feAuto, u',', u'"', u"yyyy-mm-dd",
                         u"hh:mm:ss.zzz", u"AM", u"PM", u'.', u"TRUE", u"FALSE", true, -1),
               EZQBError);
  // Neither failed transfer changed the table: the three rows of the XML import are still all
  // there.
  EXPECT_EQ(u->RecordCount(), 3);
  u->Close();
  EXPECT_NE(ErrorOf([&] {
              u->Export(u"t.csv", u"s", {}, ffDelimited, feAuto, u',', u'"', u"yyyy-mm-dd",
                        u"hh:mm:ss.zzz", u"AM", u"PM", u'.', u"TRUE", u"FALSE", true, -1);
            }),
            u"(nothing raised)");
}

TEST_P(TDataSetsTest, RecNoMovesToTheRecordOfThatNumber) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  q->Open();
  int32_t scrolls = 0;
  q->AfterScroll = [&](TDataSet*) { ++scrolls; };
  // Without a sequence field a record has no number of its own.
  EXPECT_EQ(q->RecNo(), -1);
  // The number counts from 1 in the order of the result. A runs from 1 without gaps, so record 250
  // is also the row with A = 250.
  q->SetRecNo(250);
  EXPECT_EQ(A(*q), 250);
  EXPECT_EQ(scrolls, 1);
  q->Next();
  EXPECT_EQ(A(*q), 251);
  q->SetRecNo(kRows);
  EXPECT_EQ(A(*q), kRows);
  q->SetRecNo(1);
  EXPECT_EQ(A(*q), 1);
  // Three calls of SetRecNo and one Next, each with exactly one scroll event.
  EXPECT_EQ(scrolls, 4);

  // With a sequence field, RecNo is its value and a new number goes to
  // OnSetSequence; the same number does nothing.
  EXPECT_EQ(ErrorOf([&] { q->SetSequenceField(u"B"); }),
            u"A sequence field must have an Integer field type");
  q->SetSequenceField(u"A");
  EXPECT_TRUE(q->IsSequenced());
  // From here the number is read from the field: the current record has A = 1.
  EXPECT_EQ(q->RecNo(), 1);
  int32_t asked = 0;
  q->OnSetSequence = [&](TObject*, int32_t Value) { asked = Value; };
  const int32_t before = scrolls;
  q->SetRecNo(1);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(scrolls, before);
  q->SetRecNo(77);
  EXPECT_EQ(asked, 77);
  // The move by a sequence number gives one scroll event, while setting the current number gave
  // none.
  EXPECT_EQ(scrolls, before + 1);

  // An edit is posted before the move.
  auto live = Query(u"SELECT * FROM T", true);
  live->Open();
  // The dataset stands on its first record in edit mode when SetRecNo is called. The check query
  // finds the changed value in the table, so the edit was posted and not dropped.
  live->Edit();
  live->FieldByName(u"B")->SetAsString(u"posted");
  live->SetRecNo(5);
  EXPECT_EQ(live->State(), dsBrowse);
  auto check = Query(u"SELECT * FROM T WHERE B = 'posted'");
  check->Open();
  EXPECT_EQ(check->RecordCount(), 1);
}

TEST_P(TDataSetsTest, GotoCurrentTakesTheOtherTablesRecord) {
  FillT();
  TZQBTable a(nullptr), b(nullptr), other(nullptr);
  for (TZQBTable* t : {&a, &b, &other}) t->SetDatabaseName(u"shop");
  a.SetTableName(u"T");
  // The same table under a lower-case name: GotoCurrent below must still accept the two tables as
  // one.
  b.SetTableName(u"t");
  other.SetTableName(u"U");
  a.Open();
  b.Open();
  other.Open();
  ASSERT_TRUE(a.FindKey({Variant(321)}));
  int32_t scrolls = 0;
  b.AfterScroll = [&](TDataSet*) { ++scrolls; };
  b.GotoCurrent(&a);
  EXPECT_EQ(A(b), 321);
  EXPECT_EQ(scrolls, 1);
  // The step after the jump shows that the cursor of b really moved to 321, and the following
  // checks that a did not move with it.
  b.Next();
  EXPECT_EQ(A(b), 322);
  EXPECT_EQ(A(a), 321);
  // U has the same columns and the same key as T, so it is the table itself that has to match, not
  // only its structure.
  EXPECT_EQ(ErrorOf([&] { other.GotoCurrent(&a); }),
            u"Source and destination tables are incompatible");
}

TEST_P(TDataSetsTest, ProviderMembersOfTheQueryAndTheTable) {
  FillT();
  // The query derives table and order from its SQL.
  struct TCase {
    const char16_t* SQL;
    const char16_t* Table;
    const char16_t* Order;  // Fields / DescFields, or "" for none
  };
  // Two tables in a list, a join or a union, and a query in the FROM clause, give no table name.
  // Positions become column names: "ORDER BY 2" on A, B gives B. An expression, or a column that
  // is not selected, gives no order. Text inside SQL comments does not count.
  const TCase cases[] = {
      {u"SELECT * FROM T ORDER BY A", u"T", u"A/"},
      {u"SELECT * FROM \"T\" x WHERE A > 1 ORDER BY B DESC, 1", u"T", u"B;A/B"},
      {u"SELECT * FROM T AS x ORDER BY x.C ASC", u"T", u"C/"},
      {u"SELECT * FROM T, U", u"", u""},
      {u"SELECT * FROM T INNER JOIN U ON T.A = U.A", u"", u""},
      {u"SELECT * FROM T UNION SELECT * FROM U", u"", u""},
      {u"SELECT * FROM T ORDER BY A + 1", u"T", u""},
      {u"SELECT A, B FROM T ORDER BY 2 DESC", u"T", u"B/B"},
      {u"SELECT A FROM T ORDER BY B", u"T", u""},
      {u"SELECT * FROM (SELECT * FROM T) x ORDER BY A", u"", u"A/"},
      {u"-- FROM X\nSELECT A, B, C FROM T /* ORDER BY C */", u"T", u""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(ZQBToUtf8(c.SQL));
    auto q = Query(c.SQL);
    q->Open();
    EXPECT_EQ(q->PSGetTableName(), c.Table);
    std::unique_ptr<TIndexDef> order = q->PSGetDefaultOrder();
    // The order is flattened into one string for the comparison. "ORDER BY B DESC, 1" has the
    // fields B and A, of which B is descending, and so reads "B;A/B".
    EXPECT_EQ(order == nullptr ? std::u16string() : order->Fields + u"/" + order->DescFields, c.Order);
  }
  auto dml = Query(u"UPDATE T SET B = 'x'");
  EXPECT_EQ(dml->PSGetTableName(), u"");

  // PSSetParams: the parameters are taken, and the query closes.
  auto p = Query(u"SELECT * FROM T WHERE A = :A");
  p->ParamByName(u"A")->SetValue(Variant(1));
  p->Open();
  TParams params;
  TParam* a = params.AddParam();
  a->SetName(u"A");
  a->SetValue(Variant(7));
  p->PSSetParams(&params);
  EXPECT_FALSE(p->Active());
  p->Open();
  EXPECT_EQ(A(*p), 7);
  TParams none;
  // An empty list leaves the query's parameters alone: A keeps the 7 of the call before.
  p->PSSetParams(&none);
  EXPECT_EQ(p->ParamByName(u"A")->Value().AsInteger(), 7);

  // The table: key fields and default order from its indexes.
  TZQBTable t(nullptr);
  t.SetDatabaseName(u"shop");
  t.SetTableName(u"D");
  t.Open();
  EXPECT_EQ(t.PSGetKeyFields(), u"A;N");
  std::unique_ptr<TIndexDef> order = t.PSGetDefaultOrder();
  ASSERT_NE(order, nullptr);
  EXPECT_EQ(order->Fields, u"A;N");
  EXPECT_NE(order->Options & ixPrimary, 0u);
  EXPECT_EQ(order->Collection(), nullptr);  // a copy the caller owns
  std::unique_ptr<TIndexDefs> primary = t.PSGetIndexDefs(ixPrimary);
  ASSERT_NE(primary, nullptr);
  ASSERT_EQ(primary->Count(), 1);
  EXPECT_EQ(primary->Items(0)->Fields, u"A;N");
  // Where no index has the asked option the answer is an empty collection, not null, so the count
  // can be read directly.
  EXPECT_EQ(t.PSGetIndexDefs(ixCaseInsensitive)->Count(), 0);
  EXPECT_EQ(t.PSGetTableName(), u"D");
  t.Close();

  // PSSetParams gives the range of the values, by name or by index field.
  TZQBTable r(nullptr);
  r.SetDatabaseName(u"shop");
  r.SetTableName(u"T");
  r.SetIndexFieldNames(u"A");
  TParams key;
  TParam* k = key.AddParam();
  // The parameter has no name yet, so its value goes to the index field at its place, the first
  // one being A.
  k->SetValue(Variant(12));
  // The table was not opened before: the call opens it and sets the range from 12 to 12, which
  // holds one row.
  r.PSSetParams(&key);
  EXPECT_TRUE(r.Active());
  EXPECT_TRUE(r.Ranged());
  EXPECT_EQ(r.RecordCount(), 1);
  EXPECT_EQ(A(r), 12);
  k->SetName(u"A");
  k->SetValue(Variant(40));
  r.PSSetParams(&key);
  EXPECT_EQ(A(r), 40);
  // Without parameters the range is taken away and the table shows all rows again.
  r.PSSetParams(&none);
  EXPECT_FALSE(r.Ranged());
  EXPECT_EQ(r.RecordCount(), kRows);

  // PSExecuteStatement: a result set only when one is asked for.
  std::unique_ptr<TDataSet> result;
  EXPECT_EQ(r.PSExecuteStatement(u"UPDATE T SET B = 'p' WHERE A < 4", nullptr, result), 3);
  EXPECT_EQ(result, nullptr);
  // A dataset already in the pointer is the request for a result set. With the null pointer above,
  // the call only returned the number of changed rows.
  result = std::make_unique<TZQBQuery>(nullptr);
  r.PSExecuteStatement(u"SELECT * FROM T WHERE B = 'p'", nullptr, result);
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->Active());
  EXPECT_EQ(result->RecordCount(), 3);
}

TEST_P(TDataSetsTest, TheTableFindsNearestKeysEditsRangesAndOpensExclusively) {
  FillT();
  // Makes a hole of ten keys, 500 to 509, so that the search for 505 has no exact match and the
  // ranges below can end inside it.
  auto gap = Query(u"DELETE FROM T WHERE A BETWEEN 500 AND 509");
  gap->ExecSQL();
  TZQBTable t(nullptr);
  t.SetDatabaseName(u"shop");
  t.SetTableName(u"T");
  t.SetIndexFieldNames(u"A");
  t.Open();
  // Without an exact match FindNearest goes to the next higher key, 510, whereas FindKey answers
  // false for the same value.
  t.FindNearest({Variant(505)});
  EXPECT_EQ(A(t), 510);
  EXPECT_FALSE(t.FindKey({Variant(505)}));
  t.SetKey();
  t.FieldByName(u"A")->SetAsInteger(0);
  // In key mode Post stores the key values for the coming search and writes no row to the table.
  t.Post();
  t.GotoNearest();  // no row has the key: the cursor stands on the next one
  EXPECT_EQ(A(t), 1);

  // A range whose end is edited afterwards keeps its start.
  t.SetRange({Variant(490)}, {Variant(500)});
  // The end value 500 lies in the hole, so only 490 to 499 are in the range.
  EXPECT_EQ(t.RecordCount(), 10);
  t.EditRangeEnd();
  EXPECT_EQ(t.KeyFieldCount(), 1);
  t.FieldByName(u"A")->SetAsInteger(515);
  t.Post();
  // Editing the range's end changes its key values only; ApplyRange puts them into force.
  t.ApplyRange();
  EXPECT_EQ(t.RecordCount(), 16);  // 490..499 and 510..515
  EXPECT_EQ(A(t), 490);
  t.EditRangeStart();
  t.SetKeyFieldCount(1);
  t.FieldByName(u"A")->SetAsInteger(512);
  t.Post();
  t.ApplyRange();
  // With the start moved to 512 and the end still at 515, the rows 512 to 515 remain.
  EXPECT_EQ(t.RecordCount(), 4);
  EXPECT_EQ(ErrorOf([&] { t.SetKeyFieldCount(1); }), u"Dataset not in edit or insert mode");
  t.CancelRange();

  // Exclusive only while closed; an exclusive table shuts out another opener.
  EXPECT_EQ(ErrorOf([&] { t.SetExclusive(true); }),
            u"Cannot perform this operation on an open dataset");
  t.Close();
  t.SetExclusive(true);
  t.Open();
  TZQBSession second(nullptr);
  SameKindAsDefault(second);
  // The table below finds its session through this name, so both must be spelled alike. The
  // session's kind was set first, so that a remote run goes to the same server.
  second.SetSessionName(u"Second");
  second.SetLoginUser(u"Administrator");
  second.SetLoginPassword(kAdmin);
  TZQBTable other(nullptr);
  other.SetSessionName(u"Second");
  other.SetDatabaseName(u"shop");
  other.SetTableName(u"T");
  EXPECT_THROW(other.Open(), EZQBError);
  EXPECT_FALSE(other.Active());
  t.Close();
  // The same open succeeds once the exclusive table is closed, so the failure before came from the
  // exclusive use and from nothing else in the second session.
  other.Open();
  EXPECT_TRUE(other.Active());
  other.Close();
}

TEST_P(TDataSetsTest, QueryPlansReadOnlyDatasetsCountersAndFlushes) {
  FillT();
  auto q = Query(u"SELECT * FROM T WHERE A < 10");
  q->SetRequestPlan(true);
  q->Open();
  EXPECT_GT(q->Plan()->Count(), 0);
  EXPECT_GE(q->ExecutionTime(), 0.0);
  // The plan is asked for when the statement is prepared, so the setting can only change while the
  // query is closed.
  EXPECT_EQ(ErrorOf([&] { q->SetRequestPlan(false); }),
            u"Cannot perform this operation on an open dataset");
  q->Close();
  q->SetRequestPlan(false);
  q->Open();
  // The plan of the earlier run does not linger: opening without the request leaves the list
  // empty.
  EXPECT_EQ(q->Plan()->Count(), 0);

  // A read-only table refuses edits; the setting waits for a close.
  TZQBTable table(nullptr);
  table.SetDatabaseName(u"shop");
  table.SetTableName(u"T");
  table.SetReadOnly(true);
  table.Open();
  EXPECT_TRUE(table.ReadOnly());
  EXPECT_EQ(ErrorOf([&] { table.Edit(); }), u"Cannot modify a read-only dataset");
  EXPECT_EQ(ErrorOf([&] { table.SetReadOnly(false); }),
            u"Cannot perform this operation on an open dataset");
  table.Close();
  table.SetReadOnly(false);
  table.Open();
  EXPECT_FALSE(table.ReadOnly());
  table.Close();

  auto live = Query(u"SELECT * FROM T", true);
  live->Open();
  ASSERT_TRUE(live->Locate(u"A", Variant(3), 0));
  const int32_t counter = live->RecordUpdateCounter();
  live->Edit();
  live->FieldByName(u"B")->SetAsString(u"changed");
  live->Post();
  // The update counter belongs to the record and changes with a post. Only the difference is
  // checked, not by how much it goes up.
  EXPECT_NE(live->RecordUpdateCounter(), counter);
  live->FlushBuffers();
  live->Close();
  EXPECT_EQ(ErrorOf([&] { live->FlushBuffers(); }), u"Cannot perform this operation on a closed dataset");
  EXPECT_EQ(ErrorOf([&] { live->RecordUpdateCounter(); }),
            u"Cannot perform this operation on a closed dataset");
}

// A query whose record buffers a test may allocate.
class TBufferedQuery : public TZQBQuery {
 public:
  TBufferedQuery() : TZQBQuery(nullptr) {}
  using TZQBQuery::AllocRecordBuffer;
  using TZQBQuery::FreeRecordBuffer;
};

TEST_P(TDataSetsTest, GetCurrentRecordReadsTheActiveRecordOnly) {
  FillT();
  TBufferedQuery q;
  q.SetDatabaseName(u"shop");
  q.SQL()->SetText(u"SELECT * FROM T ORDER BY A");
  q.SetRequestSensitive(true);
  q.Open();
  // Allocated after Open, because the buffer belongs to the open result. It is freed before the
  // close, and the empty result later gets one of its own.
  TRecordBuffer buffer = q.AllocRecordBuffer();
  // The engine row is indexed by the position of the source column and not by the dataset's field
  // number, so the place of A is asked from the cursor.
  const int32_t a = q.Handle()->CursorColumns()->GetCursorColumn(0)->SourceColumn()->Position();
  // Back one record: the cursor stays on 43, and the record is located first.
  q.MoveBy(42);
  q.Prior();
  ASSERT_EQ(A(q), 42);
  ASSERT_TRUE(q.GetCurrentRecord(buffer));
  EXPECT_EQ(q.RowOfBuffer(buffer)->Values()->Items(a)->AsInteger(), 42);
  EXPECT_EQ(A(q), 42) << "the active record stays";
  // A record being inserted is no current record.
  q.Insert();
  EXPECT_FALSE(q.GetCurrentRecord(buffer));
  q.Cancel();
  EXPECT_TRUE(q.GetCurrentRecord(buffer));
  q.FreeRecordBuffer(buffer);
  q.Close();
  // An empty result has none.
  q.SQL()->SetText(u"SELECT * FROM T WHERE A < 0");
  q.Open();
  buffer = q.AllocRecordBuffer();
  EXPECT_FALSE(q.GetCurrentRecord(buffer));
  q.FreeRecordBuffer(buffer);
}

TEST_P(TDataSetsTest, AutoDisplayLabelsTakeTheColumnDescriptions) {
  // Only K gets a description; V has none, so that both outcomes can be compared in one table.
  RunSQL(GetDefaultSession()->OpenDatabase(u"shop")->Handle(),
         u"CREATE TABLE L (K INTEGER DESCRIPTION 'The key', V VARCHAR(10), PRIMARY KEY (K))");
  auto q = Query(u"SELECT * FROM L");
  q->Open();
  EXPECT_EQ(q->FieldByName(u"K")->DisplayLabel(), u"K");
  q->SetAutoDisplayLabels(true);  // on an open dataset: at once
  EXPECT_EQ(q->FieldByName(u"K")->DisplayLabel(), u"The key");
  EXPECT_EQ(q->FieldByName(u"V")->DisplayLabel(), u"V") << "no description: the name stays";
  q->Close();
  auto fresh = Query(u"SELECT * FROM L");
  fresh->SetAutoDisplayLabels(true);
  fresh->Open();
  EXPECT_EQ(fresh->FieldByName(u"K")->DisplayLabel(), u"The key");
}

TEST_P(TDataSetsTest, CopyOnAppendStartsTheNewRecordFromTheCurrentOne) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A", true);
  q->Open();
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  // The current record is row 7, with "name 7" and 3.5, so a copied value would be seen at once.
  q->Insert();
  EXPECT_TRUE(q->FieldByName(u"B")->IsNull()) << "without CopyOnAppend the record starts empty";
  q->Cancel();
  q->SetCopyOnAppend(true);
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  q->Insert();
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"name 7");
  EXPECT_DOUBLE_EQ(q->FieldByName(u"C")->AsFloat(), 3.5);
  // The copy includes the key, and a post with A = 7 would be a duplicate. The new row gets a key
  // above all those FillT wrote.
  q->FieldByName(u"A")->SetAsInteger(kRows + 7);
  q->Post();
  ASSERT_TRUE(q->Locate(u"A", Variant(kRows + 7), 0));
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"name 7");
  ASSERT_TRUE(q->Locate(u"A", Variant(7), 0));
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"name 7") << "the source record unchanged";
}

TEST_P(TDataSetsTest, AConstrainedQueryRefusesARowOutsideItsCondition) {
  FillT();
  const std::u16string constraintError =
      u"The cursor is constrained and this row violates the current cursor constraint condition(s)";
  // One attempt to append a row: whether the query is constrained, the key of the new row, and
  // whether the post is expected to succeed.
  struct TCase {
    bool Constrained;
    int32_t NewA;
    bool Taken;
  };
  // The query's condition is A < 10. Constrained, 5000 is refused and -3 is taken; unconstrained,
  // 5001 is taken although the query itself would not select it. The three keys differ, so no
  // attempt disturbs the check of another.
  for (const TCase& c : {TCase{true, 5000, false}, TCase{true, -3, true}, TCase{false, 5001, true}}) {
    SCOPED_TRACE(testing::Message() << "constrained " << c.Constrained << ", A " << c.NewA);
    auto q = Query(u"SELECT * FROM T WHERE A < 10", true);
    q->SetConstrained(c.Constrained);
    q->Open();
    q->Append();
    q->FieldByName(u"A")->SetAsInteger(c.NewA);
    q->FieldByName(u"B")->SetAsString(u"new");
    if (c.Taken) {
      q->Post();
    } else {
      // The constraint text is looked for inside the message, since the engine's error may have
      // more around it. The cancel then leaves insert mode.
      EXPECT_NE(ErrorOf([&] { q->Post(); }).find(constraintError), std::u16string::npos);
      q->Cancel();
    }
    // The table is asked by key and not through the constrained query, whose own condition would
    // hide a row such as 5001.
    auto check = Query(u"SELECT * FROM T WHERE A = " + U16(std::to_string(c.NewA)));
    check->Open();
    EXPECT_EQ(check->RecordCount(), c.Taken ? 1 : 0);
  }
}

TEST_P(TDataSetsTest, ExecutionResultIsTheStatementsOwnResult) {
  FillT();
  // VERIFY TABLE's own result is whether it found damage.
  auto verify = Query(u"VERIFY TABLE T");
  // A query that has not run yet answers false, the same as a check that found nothing.
  EXPECT_FALSE(verify->ExecutionResult());
  verify->ExecSQL();
  EXPECT_FALSE(verify->ExecutionResult());
  {
    // A partial row after the last one.
    std::FILE* rows = std::fopen(Path("shop/T.ZQBTbl").c_str(), "ab");
    ASSERT_NE(rows, nullptr);
    // Three bytes are less than a row, which leaves the file longer than its whole rows. The
    // fclose after it brings them to the file before the second check reads it.
    std::fputs("xyz", rows);
    std::fclose(rows);
  }
  verify->ExecSQL();
  EXPECT_TRUE(verify->ExecutionResult());
  auto select = Query(u"SELECT * FROM T WHERE A = 1");
  // A SELECT has no such result of its own: the value stays false although a row was found.
  select->Open();
  EXPECT_FALSE(select->ExecutionResult());
}

TEST_P(TDataSetsTest, AReadOnlyQueryRefusesChangesAlsoThroughItsCursor) {
  FillT();
  // Both kinds of result must refuse in the same way, the live one because of the setting alone.
  for (const bool live : {true, false}) {
    SCOPED_TRACE(live ? "live" : "insensitive");
    auto q = Query(u"SELECT * FROM T", live);
    q->SetReadOnly(true);
    q->Open();
    EXPECT_TRUE(q->ReadOnly());
    EXPECT_FALSE(q->CanModify());
    EXPECT_EQ(ErrorOf([&] { q->Edit(); }), u"Cannot modify a read-only dataset");
    EXPECT_EQ(ErrorOf([&] { q->Append(); }), u"Cannot modify a read-only dataset");
    // The statement got the request: its cursor refuses a change too.
    EXPECT_TRUE(q->Handle()->ReadOnly());
    q->Close();
    q->SetReadOnly(false);
    q->Open();
    // With the setting off again a live query can be edited, while an insensitive one still
    // reports that it is read-only.
    EXPECT_EQ(q->ReadOnly(), !live);
    if (live) {
      q->Edit();
      q->FieldByName(u"B")->SetAsString(u"writable again");
      q->Post();
    }
  }
}

TEST_P(TDataSetsTest, ProviderTransactionsUpdatesAndErrors) {
  FillT();
  auto q = Query(u"SELECT * FROM T", true);
  q->Open();
  EXPECT_TRUE(q->PSIsSQLSupported());
  EXPECT_FALSE(q->PSIsSQLBased());
  EXPECT_EQ(q->PSGetQuoteChar(), u"\"");
  EXPECT_FALSE(q->PSInTransaction());
  // Rolled back, then committed.
  q->PSStartTransaction();
  EXPECT_TRUE(q->PSInTransaction());
  EXPECT_EQ(q->PSExecuteStatement(u"DELETE FROM T WHERE A <= 5", nullptr), 5);
  // The argument decides the outcome: false rolls back, so all five rows are there again, and true
  // commits further below.
  q->PSEndTransaction(false);
  EXPECT_FALSE(q->PSInTransaction());
  auto count = Query(u"SELECT * FROM T WHERE A <= 5");
  count->Open();
  EXPECT_EQ(count->RecordCount(), 5);
  // Closed here and opened again after the commit, so that the second count comes from a new
  // execution and not from the old result.
  count->Close();
  q->PSStartTransaction();
  q->PSExecuteStatement(u"DELETE FROM T WHERE A <= 5", nullptr);
  q->PSEndTransaction(true);
  count->Open();
  EXPECT_EQ(count->RecordCount(), 0);

  // PSUpdateRecord asks OnUpdateRecord; only uaApplied counts as done.
  EXPECT_FALSE(q->PSUpdateRecord(ukModify, q.get()));
  TUpdateKind seen = ukDelete;
  q->OnUpdateRecord = [&](TDataSet*, TUpdateKind Kind, TUpdateAction& Action) {
    seen = Kind;
    // The handler is entered with uaFail. One that does not touch the action, like this one, thus
    // reports the update as not done.
    EXPECT_EQ(Action, uaFail);
  };
  EXPECT_FALSE(q->PSUpdateRecord(ukInsert, q.get()));
  EXPECT_EQ(seen, ukInsert);
  q->OnUpdateRecord = [&](TDataSet*, TUpdateKind, TUpdateAction& Action) { Action = uaApplied; };
  EXPECT_TRUE(q->PSUpdateRecord(ukModify, q.get()));

  // The update error keeps an engine error's code, as the engine raised it
  // and as the component error that carries it; anything else has code 1.
  const EZQBException engine(1004, u"Duplicate key");
  // Without a previous error the previous code is 0. In the calls below each error passes its own
  // code on to the next as PreviousError.
  std::unique_ptr<EUpdateError> first = q->PSGetUpdateException(engine, nullptr);
  EXPECT_EQ(first->ErrorCode(), 1004);
  EXPECT_EQ(first->PreviousError(), 0);
  EXPECT_EQ(first->Context(), u"");
  EXPECT_EQ(first->Message(), U16(engine.what()));
  std::unique_ptr<EUpdateError> second = q->PSGetUpdateException(EZQBError(engine), first.get());
  EXPECT_EQ(second->ErrorCode(), 1004);
  EXPECT_EQ(second->PreviousError(), 1004);
  std::unique_ptr<EUpdateError> other =
      q->PSGetUpdateException(EDatabaseError(u"Update failed"), second.get());
  EXPECT_EQ(other->ErrorCode(), 1);
  EXPECT_EQ(other->PreviousError(), 1004);
  EXPECT_EQ(other->Message(), u"Update failed");
}

// ---- The query's own behaviour ------------------------------------------------------------

TEST_P(TDataSetsTest, ParametersPrepareAndExecSQL) {
  FillT();
  // The colon inside the quoted text is no parameter, so only :A becomes a question mark. The text
  // handed to the engine ends with a line break.
  auto q = Query(u"SELECT * FROM T WHERE A = :A AND B = 'x:B'");
  EXPECT_EQ(q->Text(), u"SELECT * FROM T WHERE A = ? AND B = 'x:B'\r\n");
  EXPECT_EQ(q->ParamCount(), 1);
  EXPECT_EQ(q->Params()->Items(0)->Name(), u"A");
  EXPECT_EQ(q->StatementType(), TZQBSQLStatementType::stSelect);

  q->SQL()->SetText(u"SELECT * FROM T WHERE A = :X OR A = :X");
  // Each place gets an item of its own, also for a repeated name. Looking it up by name ignores
  // the letter case and gives the first of them.
  EXPECT_EQ(q->ParamCount(), 2);
  EXPECT_EQ(q->ParamByName(u"x"), q->Params()->Items(0));

  q->SQL()->SetText(u"SELECT * FROM T WHERE A = :A");
  std::vector<std::string> events;
  // All eight events go into one list, so that the check covers how preparing nests inside opening
  // and unpreparing inside closing.
  q->BeforePrepare = [&](TObject*) { events.push_back("BeforePrepare"); };
  q->AfterPrepare = [&](TObject*) { events.push_back("AfterPrepare"); };
  q->BeforeUnPrepare = [&](TObject*) { events.push_back("BeforeUnPrepare"); };
  q->AfterUnPrepare = [&](TObject*) { events.push_back("AfterUnPrepare"); };
  q->BeforeOpen = [&](TDataSet*) { events.push_back("BeforeOpen"); };
  q->AfterOpen = [&](TDataSet*) { events.push_back("AfterOpen"); };
  q->BeforeClose = [&](TDataSet*) { events.push_back("BeforeClose"); };
  q->AfterClose = [&](TDataSet*) { events.push_back("AfterClose"); };
  q->ParamByName(u"A")->SetValue(Variant(12));
  q->Open();
  EXPECT_EQ(A(*q), 12);
  // Open prepared the query by itself, so Close takes that back. After an explicit Prepare, as
  // tested below, it does not.
  q->Close();
  EXPECT_FALSE(q->Prepared());
  EXPECT_EQ(events, (std::vector<std::string>{"BeforeOpen", "BeforePrepare", "AfterPrepare",
                                              "AfterOpen", "BeforeClose", "BeforeUnPrepare",
                                              "AfterUnPrepare", "AfterClose"}));
  events.clear();

  // Prepared: a new value gives the new rows; Close keeps it prepared.
  q->Prepare();
  EXPECT_TRUE(q->Prepared());
  q->Open();
  EXPECT_EQ(A(*q), 12);
  q->Close();
  q->ParamByName(u"A")->SetValue(Variant(13));
  q->Open();
  EXPECT_EQ(A(*q), 13);
  q->Close();
  EXPECT_TRUE(q->Prepared());
  // The same text with a trailing line break changes nothing.
  q->SQL()->SetText(u"SELECT * FROM T WHERE A = :A\r\n\r\n");
  EXPECT_TRUE(q->Prepared());
  q->UnPrepare();
  EXPECT_FALSE(q->Prepared());

  // ExecSQL of an UPDATE: the rows it changed, the query closed.
  auto u = Query(u"UPDATE T SET B = 'upd' WHERE A <= :N");
  u->ParamByName(u"N")->SetValue(Variant(25));
  u->ExecSQL();
  EXPECT_FALSE(u->Active());
  EXPECT_EQ(u->RowsAffected(), 25);
  // ExecSQL prepared the statement only for its own run, and the query is unprepared afterwards.
  EXPECT_FALSE(u->Prepared());
  EXPECT_EQ(u->StatementType(), TZQBSQLStatementType::stUpdate);
  // ExecSQL of a SELECT leaves the query open on its result.
  auto s = Query(u"SELECT * FROM T WHERE B = 'upd'");
  s->ExecSQL();
  EXPECT_TRUE(s->Active());
  EXPECT_EQ(s->RecordCount(), 25);

  // With ParamCheck off the parameters stay as they were.
  q->SetParamCheck(false);
  q->SQL()->SetText(u"SELECT * FROM T WHERE A = :Other AND B = :Two");
  // The one parameter is the A of the text before, although the new text has two markers.
  EXPECT_EQ(q->ParamCount(), 1);
  EXPECT_EQ(q->Text(), u"SELECT * FROM T WHERE A = ? AND B = ?\r\n");

  auto empty = Query(u"");
  EXPECT_EQ(ErrorOf([&] { empty->Open(); }), u"No SQL statement specified");
  auto bad = Query(u"SELECT FROM WHERE");
  EXPECT_THROW(bad->Open(), EZQBError);
  EXPECT_FALSE(bad->Active());
  // A failed open also lets go of the database it had taken, so that the query does not keep it in
  // use.
  EXPECT_EQ(bad->Database(), nullptr);
  EXPECT_THROW(bad->Prepare(), EZQBError);
  EXPECT_FALSE(bad->Prepared());
}

TEST_P(TDataSetsTest, NamesCannotChangeWhileOpen) {
  FillT();
  auto q = Query(u"SELECT * FROM T");
  q->Open();
  EXPECT_EQ(ErrorOf([&] { q->SetDatabaseName(u"other"); }),
            u"Cannot perform this operation on an open dataset");
  EXPECT_EQ(ErrorOf([&] { q->SetSessionName(u"other"); }),
            u"Cannot perform this operation on an open dataset");
  q->SetDatabaseName(u"SHOP");  // the same name in other letters: nothing happens
  EXPECT_TRUE(q->Active());
  // Changing the SQL closes the query.
  q->SQL()->SetText(u"SELECT A FROM T");
  EXPECT_FALSE(q->Active());
  q->SetRemoteReadSize(0);
  q->SetRemoteReadSize(-3);
  // Zero and negative sizes are ignored without an error, and the value from before, 10, stays.
  EXPECT_EQ(q->RemoteReadSize(), 10);
  q->SetRemoteReadSize(50);
  EXPECT_EQ(q->RemoteReadSize(), 50);
}

TEST_P(TDataSetsTest, MasterDetailThroughTheQuerysDataSource) {
  FillT();
  // Row a of the master gets a detail rows: one for 1, two for 2 and three for 3. The record count
  // of the detail therefore tells which master record it follows.
  auto d = Query(u"INSERT INTO D VALUES (:A, :N)");
  for (int32_t a = 1; a <= 3; ++a)
    for (int32_t n = 1; n <= a; ++n) {
      d->ParamByName(u"A")->SetValue(Variant(a));
      d->ParamByName(u"N")->SetValue(Variant(n));
      d->ExecSQL();
    }
  auto master = Query(u"SELECT * FROM T WHERE A <= 3 ORDER BY A");
  TDataSource source(nullptr);
  source.SetDataSet(master.get());
  // The parameter has the name of a master field and takes its value from there, so no value is
  // set by hand.
  auto detail = Query(u"SELECT * FROM D WHERE A = :A ORDER BY N");
  detail->SetDataSource(&source);
  master->Open();
  detail->Open();
  EXPECT_EQ(detail->RecordCount(), 1);
  master->Next();
  // No call goes to the detail itself: the scroll of the master through the data source runs it
  // again with the new value.
  EXPECT_EQ(detail->RecordCount(), 2);
  master->Next();
  EXPECT_EQ(detail->RecordCount(), 3);
  std::vector<TField*> mf, df;
  detail->GetDetailLinkFields(mf, df);
  ASSERT_EQ(mf.size(), 1u);
  EXPECT_EQ(mf[0], master->FieldByName(u"A"));
  EXPECT_EQ(df[0], detail->FieldByName(u"A"));
  // A source linked to the query itself is refused.
  TDataSource own(nullptr);
  // The data source shows the very query it would feed, so its parameters would depend on its own
  // records.
  own.SetDataSet(detail.get());
  EXPECT_EQ(ErrorOf([&] { detail->SetDataSource(&own); }), u"Circular datalinks are not allowed");
  detail->SetDataSource(nullptr);
}

// ---- The table component ---------------------------------------------------------------------

TEST_P(TDataSetsTest, ATableAgreesWithTheQueryAndSearchesByKey) {
  FillT();
  TZQBTable t(nullptr);
  t.SetDatabaseName(u"shop");
  EXPECT_EQ(ErrorOf([&] { t.Open(); }), u"Missing table name");
  EXPECT_FALSE(t.Active());
  t.SetTableName(u"T");
  t.Open();
  EXPECT_EQ(t.RecordCount(), kRows);
  EXPECT_EQ(t.PhysicalRecordCount(), kRows);
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  q->Open();
  int32_t n = 0;
  // The table is opened without an index setting and comes in the order of its primary key, which
  // is what the query asks for with ORDER BY A.
  for (; !t.Eof(); t.Next(), q->Next(), ++n) {
    ASSERT_EQ(A(t), A(*q));
    ASSERT_EQ(t.FieldByName(u"B")->AsString(), q->FieldByName(u"B")->AsString());
  }
  EXPECT_EQ(n, kRows);

  TStringList names;
  t.GetIndexNames(&names);
  ASSERT_GE(names.Count(), 1);
  t.SetIndexFieldNames(u"A");
  EXPECT_EQ(t.IndexFieldNames(), u"A");
  // The index chosen by its fields and the index chosen by its name exclude each other: setting
  // the fields leaves the name empty.
  EXPECT_EQ(t.IndexName(), u"");
  EXPECT_EQ(t.IndexFieldCount(), 1);
  EXPECT_EQ(t.GetIndexField(0), t.FieldByName(u"A"));
  EXPECT_EQ(ErrorOf([&] { t.GetIndexField(1); }), u"Field index out of range");
  // The number of key fields belongs to an edit of a key or range and is refused while browsing.
  EXPECT_EQ(ErrorOf([&] { t.KeyFieldCount(); }), u"Dataset not in edit or insert mode");

  EXPECT_TRUE(t.FindKey({Variant(500)}));
  EXPECT_EQ(A(t), 500);
  EXPECT_FALSE(t.FindKey({Variant(kRows + 10)}));
  EXPECT_EQ(A(t), 500);  // GotoKey does not move when nothing is found
  t.SetKey();
  // Between SetKey and Post the fields show the key buffer, not the current record, so assigning
  // to them changes nothing in the table.
  EXPECT_EQ(t.State(), dsSetKey);
  t.FieldByName(u"A")->SetAsInteger(42);
  EXPECT_EQ(t.KeyFieldCount(), 0);
  t.Post();
  EXPECT_EQ(t.State(), dsBrowse);
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(A(t), 42);
  // A cancelled key edit keeps the key as it was.
  t.EditKey();
  t.FieldByName(u"A")->SetAsInteger(7);
  // The buffer held 42 from the search before. The 7 is discarded, and the same search finds 42
  // again.
  t.Cancel();
  EXPECT_TRUE(t.GotoKey());
  EXPECT_EQ(A(t), 42);

  // Ranges.
  t.SetRange({Variant(10)}, {Variant(20)});
  EXPECT_TRUE(t.Ranged());
  EXPECT_EQ(A(t), 10);
  std::vector<int32_t> seen;
  for (t.First(); !t.Eof(); t.Next()) seen.push_back(A(t));
  // Both ends belong to the range, so 10 to 20 are eleven rows.
  ASSERT_EQ(seen.size(), 11u);
  EXPECT_EQ(seen.front(), 10);
  EXPECT_EQ(seen.back(), 20);
  // Moves off the first row of the range; if the repeated ApplyRange below repositioned the table,
  // it would show.
  t.Locate(u"A", Variant(15), 0);
  t.ApplyRange();  // the same range again: nothing moves
  EXPECT_EQ(A(t), 15);
  t.CancelRange();
  EXPECT_FALSE(t.Ranged());
  EXPECT_EQ(t.RecordCount(), kRows);

  // Editing through the table.
  ASSERT_TRUE(t.FindKey({Variant(3)}));
  t.Edit();
  t.FieldByName(u"B")->SetAsString(u"three");
  t.Post();
  auto check = Query(u"SELECT B FROM T WHERE A = 3");
  check->Open();
  EXPECT_EQ(check->FieldByName(u"B")->AsString(), u"three");
}

TEST_P(TDataSetsTest, MasterDetailThroughTheTablesMasterSource) {
  FillT();
  // The details grow with the key here too, up to four rows for 4, so each count identifies its
  // master record.
  auto d = Query(u"INSERT INTO D VALUES (:A, :N)");
  for (int32_t a = 1; a <= 4; ++a)
    for (int32_t n = 1; n <= a; ++n) {
      d->ParamByName(u"A")->SetValue(Variant(a));
      d->ParamByName(u"N")->SetValue(Variant(n));
      d->ExecSQL();
    }
  TZQBTable master(nullptr);
  master.SetDatabaseName(u"shop");
  master.SetTableName(u"T");
  TDataSource source(nullptr);
  source.SetDataSet(&master);
  TZQBTable detail(nullptr);
  detail.SetDatabaseName(u"shop");
  detail.SetTableName(u"D");
  // The index starts with the linked field A, so that the details of one master are a range of it;
  // N orders the rows inside.
  detail.SetIndexFieldNames(u"A;N");
  detail.SetMasterSource(&source);
  detail.SetMasterFields(u"A");
  master.Open();
  detail.Open();
  // Walks the detail from its first row, checks that every row carries the master's key, and
  // returns how many there are.
  auto count = [&] {
    int32_t c = 0;
    for (detail.First(); !detail.Eof(); detail.Next()) {
      EXPECT_EQ(A(detail), A(master));
      ++c;
    }
    return c;
  };
  EXPECT_EQ(count(), 1);
  master.Next();
  EXPECT_EQ(count(), 2);
  // A search moves the master just as a step does, and the detail follows to the four rows of 4.
  master.FindKey({Variant(4)});
  EXPECT_EQ(count(), 4);
  // A new detail record takes the master's key.
  detail.Append();
  EXPECT_EQ(A(detail), 4);
  detail.FieldByName(u"N")->SetAsInteger(9);
  detail.Post();
  EXPECT_EQ(count(), 5);
  std::vector<TField*> mf, df;
  detail.GetDetailLinkFields(mf, df);
  ASSERT_EQ(mf.size(), 1u);
  EXPECT_EQ(mf[0], master.FieldByName(u"A"));
  // The two lists differ in length: one linked master field, but both fields of the detail's
  // index. They must not be walked as pairs without regard to that.
  ASSERT_EQ(df.size(), 2u);
  // Closing the master takes the range away without an error.
  master.Close();
  EXPECT_FALSE(detail.Ranged());
  detail.SetMasterSource(nullptr);
  TDataSource own(nullptr);
  own.SetDataSet(&detail);
  EXPECT_EQ(ErrorOf([&] { detail.SetMasterSource(&own); }), u"Circular datalinks are not allowed");
}

// ---- The stored procedure component -------------------------------------------------------------

TEST_P(TDataSetsTest, AStoredProcedureWithAnOutParameter) {
  TZQBStoredProc p(nullptr);
  p.SetDatabaseName(u"shop");
  EXPECT_EQ(ErrorOf([&] { p.ExecProc(); }), u"No procedure name specified");
  // The refused call leaves no database attached to the component.
  EXPECT_EQ(p.Database(), nullptr);
  p.SetStoredProcName(u"Twice");
  EXPECT_EQ(p.ParamCount(), 0);
  TParams copy;
  // CopyParams reads the declared parameters into another list. The component's own list stays
  // empty and unprepared until Prepare fills it.
  p.CopyParams(&copy);
  EXPECT_EQ(copy.Count(), 2);
  EXPECT_FALSE(p.Prepared());
  p.Prepare();
  ASSERT_EQ(p.ParamCount(), 2);
  EXPECT_EQ(p.Params()->Items(0)->ParamType(), ptInput);
  EXPECT_EQ(p.Params()->Items(1)->ParamType(), ptOutput);
  p.ParamByName(u"X")->SetValue(Variant(21));
  p.ExecProc();
  EXPECT_FALSE(p.Active());
  EXPECT_EQ(p.ParamByName(u"Y")->Value().AsInteger(), 42);
  // Prepared by hand, the procedure stays prepared after a run. Further below, where ExecProc
  // prepares by itself, it is unprepared again.
  EXPECT_TRUE(p.Prepared());
  // The same name in other letters closes and unprepares, keeping Params.
  p.SetStoredProcName(u"TWICE");
  EXPECT_FALSE(p.Prepared());
  EXPECT_EQ(p.ParamCount(), 2);
  p.ParamByName(u"X")->SetValue(Variant(5));
  p.ExecProc();
  EXPECT_EQ(p.ParamByName(u"Y")->Value().AsInteger(), 10);
  EXPECT_FALSE(p.Prepared());
  p.SetStoredProcName(u"NoSuchProc");
  // A really different name drops the parameters of the old procedure, even before anyone knows
  // whether the new one exists.
  EXPECT_EQ(p.ParamCount(), 0);
  EXPECT_THROW(p.ExecProc(), EZQBError);
  EXPECT_EQ(p.Database(), nullptr);
}

// ---- The script component --------------------------------------------------------------------------

constexpr char16_t kDebugged[] =
    u"SCRIPT (OUT n INTEGER)\n"
    u"BEGIN DECLARE a INTEGER;\n"
    u"SET a = 1;\n"
    u"SET a = 2;\n"
    u"SET a = 3;\n"
    u"SET n = a;\n"
    u"END";

// What the debugger told the test's thread.
struct TDebugLog {
  // Guards Lines, because the script reports from its own run while the case polls Count and Last.
  std::mutex Lock;
  std::vector<int32_t> Lines;
  // Set by the completion handler and read by the waiting case without the lock, hence atomic.
  std::atomic<bool> Completed{false};
  size_t Count() {
    std::lock_guard<std::mutex> guard(Lock);
    return Lines.size();
  }
  int32_t Last() {
    std::lock_guard<std::mutex> guard(Lock);
    // 0 stands for no report yet; it cannot be mistaken for a script line, as these count from 1.
    return Lines.empty() ? 0 : Lines.back();
  }
};

// Both handlers keep a reference to the log, so the log has to outlive the script. The case
// declares each log before its script, and so the script is destroyed first.
std::unique_ptr<TZQBScript> DebuggedScript(TDebugLog& Log) {
  auto s = std::make_unique<TZQBScript>(nullptr);
  s->SetDatabaseName(u"shop");
  s->SQL()->SetText(kDebugged);
  s->OnDebugNotification = [&Log](TObject*, int32_t Line, EZQBError*) {
    std::lock_guard<std::mutex> guard(Log.Lock);
    Log.Lines.push_back(Line);
  };
  s->OnDebugCompletion = [&Log](TObject*) { Log.Completed = true; };
  return s;
}

TEST_P(TDataSetsTest, AScriptRunsAndRunsUnderTheDebugger) {
  TZQBScript plain(nullptr);
  plain.SetDatabaseName(u"shop");
  EXPECT_EQ(ErrorOf([&] { plain.ExecScript(); }), u"No SQL script specified");
  plain.SQL()->SetText(kDebugged);
  plain.ExecScript();
  EXPECT_FALSE(plain.Active());
  EXPECT_EQ(plain.ParamByName(u"n")->Value().AsInteger(), 3);
  EXPECT_EQ(ErrorOf([&] { plain.Pause(); }), u"Script is not currently being debugged");

  TDebugLog log;
  auto s = DebuggedScript(log);
  // A breakpoint needs the prepared script; before that there are no known lines to put it on.
  EXPECT_EQ(ErrorOf([&] { s->SetBreakpoint(3); }), u"Script has not been prepared");
  s->Prepare();
  ASSERT_TRUE(s->SetBreakpoint(3));
  EXPECT_TRUE(s->BreakpointSet(3));
  s->StartDebugScript();
  EXPECT_TRUE(s->Debugging());
  // StartDebugScript returns while the script goes on by itself, so the case has to wait until the
  // stop has been reported before it looks at anything.
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return log.Count() == 1; }));
  EXPECT_EQ(log.Last(), 3);
  EXPECT_TRUE(s->Paused());
  TStringList names;
  s->GetDebugVariableNames(&names);
  // Only the declared variable is listed; the OUT parameter n is not among the variables.
  EXPECT_EQ(names.CommaText(), u"a");
  EXPECT_EQ(s->GetDebugVariable(u"a").Value, u"NULL");
  EXPECT_EQ(s->GetDebugVariable(u"a").VariableType, vtSimple);
  EXPECT_EQ(s->GetDebugVariable(u"nothing").VariableType, vtNone);
  s->StepOver();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return log.Count() == 2; }));
  EXPECT_EQ(log.Last(), 4);
  EXPECT_EQ(s->GetDebugVariable(u"a").Value, u"1");
  // Without a breakpoint the resumed script runs through to its end, where only the completion is
  // reported.
  EXPECT_TRUE(s->RemoveBreakpoint(3));
  s->Resume();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return log.Completed.load(); }));
  EXPECT_FALSE(s->Debugging());
  EXPECT_FALSE(s->Stopped());
  EXPECT_TRUE(s->EndDebugScript());
  // The value of the OUT parameter is read after EndDebugScript. It is 3, as in the plain run, so
  // stopping and stepping did not change the result.
  EXPECT_EQ(s->ParamByName(u"n")->Value().AsInteger(), 3);

  // Stopped: EndDebugScript answers false and leaves the script closed.
  TDebugLog log2;
  auto t = DebuggedScript(log2);
  t->Prepare();
  ASSERT_TRUE(t->SetBreakpoint(4));
  t->StartDebugScript();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return log2.Count() == 1; }));
  t->Stop();
  ASSERT_TRUE(zqbtest::WaitUntil([&] { return log2.Completed.load(); }));
  EXPECT_TRUE(t->Stopped());
  EXPECT_FALSE(t->EndDebugScript());
  EXPECT_FALSE(t->Active());
}

TEST_P(TDataSetsTest, ConvertSQLMakesOneScriptOfTheStatements) {
  FillT();
  TZQBScript s(nullptr);
  s.SetDatabaseName(u"shop");
  s.SQL()->SetText(u"DELETE FROM T WHERE A = 1;\r\nDELETE FROM T WHERE B = 'O''Neil';\r\n\r\n");
  // The argument is the indentation of the statements inside the block: two blanks in the lines
  // checked below. The empty lines at the end of the text give no statement.
  s.ConvertSQL(2);
  ASSERT_EQ(s.SQL()->Count(), 5);
  EXPECT_EQ(s.SQL()->Strings(0), u"SCRIPT ()");
  EXPECT_EQ(s.SQL()->Strings(1), u"BEGIN");
  EXPECT_EQ(s.SQL()->Strings(2), u"  EXECUTE IMMEDIATE 'DELETE FROM T WHERE A = 1';");
  // The statement becomes a quoted text, so each of its quotes is doubled: the two in O''Neil
  // become four, and the ones around the name two each.
  EXPECT_EQ(s.SQL()->Strings(3), u"  EXECUTE IMMEDIATE 'DELETE FROM T WHERE B = ''O''''Neil''';");
  EXPECT_EQ(s.SQL()->Strings(4), u"END");
  s.ExecScript();
  auto q = Query(u"SELECT * FROM T WHERE A = 1");
  q->Open();
  EXPECT_EQ(q->RecordCount(), 0);
}

TEST_P(TDataSetsTest, AClientDatasetTakesAQuerysRowsThroughAProvider) {
  FillT();
  auto q = Query(u"SELECT * FROM T WHERE A <= 50 ORDER BY A");
  q->Open();
  // Stands on record 10 before the provider reads all 50 rows, so that any movement of the source
  // would be noticed.
  q->MoveBy(9);
  int scrolls = 0;
  q->AfterScroll = [&](TDataSet*) { ++scrolls; };
  TDataProvider provider(nullptr);
  provider.SetDataSet(q.get());
  TMemDataSet m(nullptr);
  m.SetProvider(&provider);
  m.Open();
  EXPECT_EQ(m.RecordCount(), 50);
  EXPECT_EQ(m.FieldByName(u"B")->DataType(), ftWideString);
  int32_t expect = 1;
  for (m.First(); !m.Eof(); m.Next(), ++expect) {
    ASSERT_EQ(m.FieldByName(u"A")->AsInteger(), expect);
    ASSERT_EQ(m.FieldByName(u"B")->AsString(), u"name " + U16(std::to_string(expect)));
    ASSERT_DOUBLE_EQ(m.FieldByName(u"C")->AsFloat(), expect / 2.0);
  }
  // The source's visible record did not move and no scroll event fired.
  EXPECT_EQ(A(*q), 10);
  EXPECT_EQ(scrolls, 0);
  // The handler refers to a local counter that is destroyed before the query is, so it is taken
  // off first.
  q->AfterScroll = nullptr;
}

// ---- Update SQL and BLOB streams -------------------------------------------------------------

TEST_P(TDataSetsTest, UpdateSQLAppliesWithOldValues) {
  FillT();
  auto q = Query(u"SELECT * FROM T ORDER BY A");
  TZQBUpdateSQL update(nullptr);
  // The OLD_ prefix asks for the value of A before the edit; plain :B takes the value being
  // entered.
  update.ModifySQL()->SetText(u"UPDATE T SET B = :B WHERE A = :OLD_A");
  q->SetUpdateObject(&update);
  EXPECT_EQ(update.GetDataSet(), q.get());
  q->Open();
  ASSERT_TRUE(q->Locate(u"A", Variant(5), 0));
  // The record being edited in another table (no lock on T): the
  // parameters take its new values and, for OLD_, those before the edit.
  auto copy = Query(u"INSERT INTO U SELECT * FROM T WHERE A = 5");
  copy->ExecSQL();
  auto live = Query(u"SELECT * FROM U", true);
  live->Open();
  ASSERT_TRUE(live->Locate(u"A", Variant(5), 0));
  // The update object is turned from the query to the dataset under edit, whose fields then supply
  // the parameters.
  update.SetDataSet(live.get());
  live->Edit();
  live->FieldByName(u"B")->SetAsString(u"by update");
  // Runs the statement with B = "by update" and OLD_A = 5. It changes row 5 of T, while the edit
  // in U is cancelled afterwards.
  update.Apply(ukModify);
  live->Cancel();
  auto check = Query(u"SELECT B FROM T WHERE A = 5");
  check->Open();
  EXPECT_EQ(check->FieldByName(u"B")->AsString(), u"by update");

  // A statement that changes no row fails.
  update.ModifySQL()->SetText(u"UPDATE T SET B = :B WHERE A = -1");
  live->Edit();
  EXPECT_EQ(ErrorOf([&] { update.Apply(ukModify); }), u"Update failed");
  live->Cancel();
  // Turned back to the query first, so that taking the update object off that query also clears
  // the link, as the last check expects.
  update.SetDataSet(q.get());
  q->SetUpdateObject(nullptr);
  EXPECT_EQ(update.GetDataSet(), nullptr);
}

TEST_P(TDataSetsTest, BlobStreamsReadAndWrite) {
  auto q = Query(u"SELECT * FROM M", true);
  q->Open();
  q->Append();
  q->FieldByName(u"ID")->SetAsInteger(1);
  TField* data = q->FieldByName(u"DATA");
  EXPECT_EQ(data->DataType(), ftBlob);
  {
    // The stream is confined to this block so that it is finished with before Post stores the
    // record.
    std::unique_ptr<TStream> w(q->CreateBlobStream(data, bmWrite));
    EXPECT_EQ(w->Size(), 0);
    w->WriteBuffer("hello blob", 10);
  }
  q->Post();
  {
    std::unique_ptr<TStream> r(q->CreateBlobStream(data, bmRead));
    ASSERT_EQ(r->Size(), 10);
    // One byte more than is read, and all of them zero, so the ten bytes end as a C string for the
    // comparison.
    char text[11] = {};
    r->ReadBuffer(text, 10);
    EXPECT_STREQ(text, "hello blob");
    EXPECT_EQ(ErrorOf([&] { r->Write("x", 1); }), u"Field 'DATA' cannot be modified");
  }
  EXPECT_EQ(ErrorOf([&] { std::unique_ptr<TStream> w(q->CreateBlobStream(data, bmWrite)); }),
            u"Dataset not in edit or insert mode");
  q->Edit();
  {
    // bmWrite starts empty.
    std::unique_ptr<TStream> w(q->CreateBlobStream(data, bmWrite));
    EXPECT_EQ(w->Size(), 0);
    w->WriteBuffer("bye", 3);
  }
  q->Post();
  auto check = Query(u"SELECT * FROM M");
  check->Open();
  // Only the three new bytes are there: nothing of the longer old content is left behind them.
  EXPECT_EQ(check->FieldByName(u"DATA")->AsString(), u"bye");
}

// ---- Session operations -------------------------------------------------------------------------

TEST_P(TDataSetsTest, SessionOperations) {
  TZQBSession* session = GetDefaultSession();
  TStringList names;
  // An unknown database gives an empty list and no error.
  session->GetTableNames(u"NoSuchDb", &names);
  EXPECT_EQ(names.Count(), 0);
  session->GetTableNames(u"shop", &names);
  EXPECT_EQ(names.CommaText(), u"D,M,T,U");
  session->GetStoredProcNames(u"shop", &names);
  EXPECT_EQ(names.CommaText(), u"Twice");
  session->GetDatabases(&names);
  EXPECT_NE(names.IndexOf(u"shop"), -1);

  TZQBDatabase* a = session->OpenDatabase(u"shop");
  // The same name in other letters gives the same component, only with a second reference. It
  // takes two closes to balance that.
  EXPECT_EQ(session->OpenDatabase(u"SHOP"), a);
  EXPECT_EQ(a->RefCount(), 2);
  EXPECT_TRUE(a->Temporary());
  TZQBDatabase named(session);
  named.SetDatabaseName(u"a");
  named.SetDatabase(u"shop");
  session->GetDatabaseNames(&names);
  // The list has the component's own name "a" next to the temporary "shop", although both lead to
  // the same engine database.
  EXPECT_EQ(names.CommaText(), u"a,shop");
  session->CloseDatabase(a);
  session->CloseDatabase(a);  // kept: the session keeps its connections
  EXPECT_EQ(session->FindDatabase(u"shop"), a);
  session->DropConnections();
  EXPECT_EQ(session->FindDatabase(u"shop"), nullptr);

  TStringStream digits(u"123456789");
  digits.SetPosition(4);
  // The sum covers the whole stream whatever its position, which is put back to 4. The value is
  // the usual CRC-32 of these nine digits, 3421780262, without the final inversion: 4294967295 -
  // 3421780262 = 873187033. An empty stream therefore gives the start value 4294967295.
  EXPECT_EQ(session->CalculateCRC32ForStream(&digits), 873187033u);
  EXPECT_EQ(digits.Position(), 4);
  TMemoryStream empty;
  EXPECT_EQ(session->CalculateCRC32ForStream(&empty), 4294967295u);
  // The server's facts come from the server; a local session has none.
  if (Remote()) {
    const std::u16string version = session->GetRemoteServerVersion();
    EXPECT_NE(version.find(u" Build "), std::u16string::npos) << U8(version);
    // The point and two digits come right before " Build ", which makes a distance of three
    // characters.
    EXPECT_EQ(version.find(u'.'), version.find(u" Build ") - 3) << "two decimals: " << U8(version);
    EXPECT_EQ(session->GetRemoteServerName(), u"ZQBSrvr");
    EXPECT_GT(session->GetRemoteDateTime(), 45000.0);
    // The test server's procedure doubles In into Out.
    TParams* params = session->RemoteParams();
    // The parameter list belongs to the session and carries values both ways: it is cleared,
    // filled with In and Out, and read again after the call.
    params->Clear();
    TParam* in = params->AddParam();
    in->SetName(u"In");
    in->SetParamType(ptInput);
    in->SetDataType(ftInteger);
    in->SetValue(Variant(21));
    TParam* out = params->AddParam();
    out->SetName(u"Out");
    out->SetParamType(ptOutput);
    out->SetDataType(ftInteger);
    session->CallRemoteProcedure(u"CompDouble");
    EXPECT_EQ(params->ParamByName(u"Out")->Value().AsInteger(), 42);
    EXPECT_EQ(params->ParamByName(u"In")->Value().AsInteger(), 21);
  } else {
    EXPECT_EQ(session->GetRemoteServerVersion(), u"");
    EXPECT_EQ(session->GetRemoteServerName(), u"");
    EXPECT_EQ(session->GetRemoteDateTime(), 0.0);
    EXPECT_EQ(ErrorOf([&] { session->CallRemoteProcedure(u"x"); }),
              u"This method requires a remote session");
  }

  // SQL and scripts on the Configuration database; no component is left.
  // A SELECT reports the rows of its result (the one database).
  EXPECT_EQ(session->Execute(u"SELECT * FROM Databases", nullptr, nullptr), 1);
  session->ExecuteScript(u"SCRIPT (OUT n INTEGER) BEGIN SET n = 7; END", nullptr, nullptr);
  TZQBScript script(nullptr);
  // A script passed in takes the run, so its OUT parameter and its database name can be read
  // afterwards; the call before had nowhere to leave them.
  session->ExecuteScript(u"SCRIPT (OUT n INTEGER) BEGIN SET n = 7; END", nullptr, &script);
  EXPECT_EQ(script.ParamByName(u"n")->Value().AsInteger(), 7);
  EXPECT_EQ(script.DatabaseName(), u"Configuration");

  TZQBSession closed(nullptr);
  closed.SetSessionName(u"Closed");
  EXPECT_EQ(ErrorOf([&] { closed.GetRemoteServerVersion(); }),
            u"Cannot perform this operation on a closed session");
  EXPECT_EQ(ErrorOf([&] { closed.CalculateCRC32ForStream(&empty); }),
            u"Cannot perform this operation on a closed session");
}

TEST_P(TDataSetsTest, TheDatabaseExecutesStatementsAndScripts) {
  FillT();
  // A component of its own name over the engine database "shop", closed.
  TZQBDatabase db(GetDefaultSession());
  db.SetDatabaseName(u"Own");
  db.SetDatabase(u"shop");
  ASSERT_FALSE(db.Connected());
  // Execute opens the closed database by itself and leaves it connected.
  EXPECT_EQ(db.Execute(u"UPDATE T SET B = 'ten' WHERE A <= 10", nullptr, nullptr), 10);
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.DataSetCount(), 0);  // the query made for the call is gone

  // Params go in and come back; a query passed in keeps this database's names.
  TParams params;
  TParam* a = params.AddParam();
  a->SetName(u"A");
  a->SetValue(Variant(20));
  TZQBQuery query(nullptr);
  // Deletes the rows above 20, which are 980, and leaves 20 for the counts that follow.
  EXPECT_EQ(db.Execute(u"DELETE FROM T WHERE A > :A", &params, &query), kRows - 20);
  EXPECT_EQ(query.DatabaseName(), u"Own");
  EXPECT_TRUE(query.RequestSensitive());
  EXPECT_FALSE(query.Active());
  ASSERT_EQ(params.Count(), 1);
  EXPECT_EQ(params.Items(0)->Value().AsInteger(), 20);
  auto count = Query(u"SELECT * FROM T");
  count->Open();
  EXPECT_EQ(count->RecordCount(), 20);
  count->Close();

  // A script runs on this database; its OUT parameter comes back into Params.
  TParams io;
  TParam* k = io.AddParam();
  k->SetName(u"k");
  k->SetParamType(ptInput);
  k->SetValue(Variant(3));
  TParam* n = io.AddParam();
  n->SetName(u"n");
  n->SetParamType(ptOutput);
  // The script deletes one row, which takes the count from 20 to 19, and gives back n = 3 * 2 = 6.
  db.ExecuteScript(u"SCRIPT (IN k INTEGER, OUT n INTEGER) BEGIN EXECUTE IMMEDIATE 'DELETE FROM T WHERE A = 3'; "
                   u"SET n = k * 2; END",
                   &io, nullptr);
  ASSERT_EQ(io.Count(), 2);
  EXPECT_EQ(io.ParamByName(u"n")->Value().AsInteger(), 6);
  count->Open();
  EXPECT_EQ(count->RecordCount(), 19);
  count->Close();
  TZQBScript script(nullptr);
  db.ExecuteScript(u"SCRIPT (OUT n INTEGER) BEGIN SET n = 7; END", nullptr, &script);
  EXPECT_EQ(script.DatabaseName(), u"Own");
  EXPECT_EQ(script.ParamByName(u"n")->Value().AsInteger(), 7);

  // A failing statement is the engine's error with its place; the database
  // stays open and usable.
  try {
    // The line break is part of the check: the unknown table stands on the second line, and the
    // error has to say so.
    db.Execute(u"SELECT * FROM\n  NoSuchTable", nullptr, nullptr);
    ADD_FAILURE() << "nothing raised";
  } catch (const EZQBError& e) {
    EXPECT_NE(e.ErrorCode(), 9999);
    EXPECT_EQ(e.ErrorLine(), 2);
  }
  EXPECT_TRUE(db.Connected());
  EXPECT_EQ(db.Execute(u"DELETE FROM T WHERE A = 1", nullptr, nullptr), 1);

  // A database component whose engine database does not exist.
  TZQBDatabase missing(GetDefaultSession());
  missing.SetDatabaseName(u"Missing");
  missing.SetDatabase(u"nowhere");
  EXPECT_THROW(missing.Execute(u"DELETE FROM T", nullptr, nullptr), EZQBError);
  // A failed connection does not leave the component marked as connected.
  EXPECT_FALSE(missing.Connected());
}

// ---- Two processes ---------------------------------------------------------------------------------

// Cases of a local session only.
class TLocalDataSetsTest : public TDataSetsTest {};

// The child opens the database's files through a local engine of its own;
// the remote run's second client is in the server's tests.
TEST_P(TLocalDataSetsTest, ASecondProcessChangesARowAndHoldsALock) {
  // The child is forked with the engine stopped, so that it inherits none
  // of this process's open files.
  GetGlobalEngine()->SetActive(false);
  // The two processes take turns by single characters: the child waits for 'g', answers when its
  // change is made, and waits again until the parent lets it end.
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    // Comes first in the child, before it opens an engine of its own.
    child.CloseInheritedFiles();
    try {
      TZQBSession session(nullptr);
      session.SetSessionName(u"Child");
      session.SetLoginUser(u"Administrator");
      session.SetLoginPassword(kAdmin);
      session.Open();
      // The parent fills the table before it sends 'g', so the child does not look for rows that
      // are not there yet. Each way to fail has its own return code, which the parent sees in
      // Wait.
      if (child.Listen() != 'g') return 4;
      TZQBQuery c(nullptr);
      c.SetSessionName(u"Child");
      c.SetDatabaseName(u"shop");
      c.SQL()->SetText(u"SELECT * FROM T");
      c.SetRequestSensitive(true);
      c.Open();
      if (!c.Locate(u"A", Variant(5), 0)) return 1;
      c.Edit();
      c.FieldByName(u"B")->SetAsString(u"from the child");
      c.Post();
      if (!c.Locate(u"A", Variant(6), 0)) return 2;
      c.Edit();  // holds the record lock of row 6
      // Reported only once the edit holds the lock. The Listen after it keeps the record locked
      // until the parent has tried its own edit.
      child.Report('L');
      child.Listen();
      c.Cancel();
      return 0;
    } catch (const std::exception& e) {
      fprintf(stderr, "child: %s\n", e.what());
      // An exception ends here as a return code, with its text on the error output, since it
      // cannot reach the parent's test itself.
      return 3;
    }
  }));
  // Opened only now, after the fork: the parent's engine starts again with files that the child
  // does not share.
  GetDefaultSession()->Open();
  FillT();
  auto q = Query(u"SELECT * FROM T", true);
  q->Open();
  ASSERT_TRUE(q->Locate(u"A", Variant(5), 0));
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"name 5");
  ASSERT_TRUE(child.Tell('g'));
  ASSERT_EQ(child.Answer(), 'L');
  // The query has shown the old value of row 5 before; the refresh has to bring the child's posted
  // one.
  q->Refresh();
  EXPECT_EQ(q->FieldByName(u"B")->AsString(), u"from the child");

  // A small number of retries with a short wait lets the blocked edit give up soon.
  GetDefaultSession()->SetRecordLockRetryCount(2);
  GetDefaultSession()->SetRecordLockWaitTime(10);
  ASSERT_TRUE(q->Locate(u"A", Variant(6), 0));
  try {
    q->Edit();
    ADD_FAILURE() << "the lock did not block the edit";
    // Reached only when the edit wrongly succeeded; the cancel then releases the record for the
    // rest of the case.
    q->Cancel();
  } catch (const EZQBError& e) {
    EXPECT_NE(e.ErrorCode(), 9999);
  }
  EXPECT_EQ(q->State(), dsBrowse);
  child.Tell('x');
  // Waits for the child to be gone before the edit is tried again, so its lock on row 6 is surely
  // released.
  EXPECT_EQ(child.Wait(), 0);
  q->Edit();
  q->FieldByName(u"B")->SetAsString(u"parent");
  q->Post();
}

// A walk reads rows ahead of the one it stands on, many at a time; another
// process's commit to rows of that run is seen when the walk gets there.
TEST_P(TLocalDataSetsTest, AWalkSeesAnotherProcessesCommitToRowsItReadAhead) {
  GetGlobalEngine()->SetActive(false);
  zqbtest::TForkedChild child;
  ASSERT_TRUE(child.Start([&]() -> int {
    child.CloseInheritedFiles();
    try {
      TZQBSession session(nullptr);
      session.SetSessionName(u"Child");
      session.SetLoginUser(u"Administrator");
      session.SetLoginPassword(kAdmin);
      session.Open();
      if (child.Listen() != 'g') return 4;
      TZQBQuery c(nullptr);
      c.SetSessionName(u"Child");
      c.SetDatabaseName(u"shop");
      // The three rows lie at growing distances from row 10, where the parent stands: one close by
      // and two much further on.
      c.SQL()->SetText(u"UPDATE T SET B = 'from the child' WHERE A IN (12, 60, 150)");
      c.ExecSQL();
      if (c.RowsAffected() != 3) return 1;
      child.Report('D');
      child.Listen();
      return 0;
    } catch (const std::exception& e) {
      fprintf(stderr, "child: %s\n", e.what());
      return 3;
    }
  }));
  GetDefaultSession()->Open();
  FillT();
  auto q = Query(u"SELECT * FROM T", true);
  q->Open();
  q->MoveBy(9);
  ASSERT_EQ(A(*q), 10);
  // Rows 11 and on were read with row 10; the child changes three of them.
  ASSERT_TRUE(child.Tell('g'));
  // The child answers after its UPDATE has returned, so the change is complete before the walk
  // goes on.
  ASSERT_EQ(child.Answer(), 'D');
  std::vector<int32_t> changed;
  // The walk stops after 200, well past the last changed row. The list also shows that no other
  // row has the new value.
  for (q->Next(); !q->Eof() && A(*q) <= 200; q->Next())
    if (q->FieldByName(u"B")->AsString() == u"from the child") changed.push_back(A(*q));
  EXPECT_EQ(changed, (std::vector<int32_t>{12, 60, 150}));
  child.Tell('x');
  EXPECT_EQ(child.Wait(), 0);
}

// Gives the last part of each test's name, so that a failure tells which kind of session it
// happened in.
std::string DataSetSessionName(const testing::TestParamInfo<TDataSetSession>& Info) {
  return Info.param == TDataSetSession::Local ? "Local" : "Remote";
}

// One suite per kind of session, so that the two runs go side by side.
INSTANTIATE_TEST_SUITE_P(Local, TDataSetsTest, testing::Values(TDataSetSession::Local), DataSetSessionName);
INSTANTIATE_TEST_SUITE_P(Remote, TDataSetsTest, testing::Values(TDataSetSession::Remote), DataSetSessionName);
// There is no remote counterpart for this class, so its cases run once and its fixture does not
// start the server.
INSTANTIATE_TEST_SUITE_P(Local, TLocalDataSetsTest, testing::Values(TDataSetSession::Local), DataSetSessionName);

}  // namespace

}  // namespace zqbdatasets_test
