// What the server answers depends on who asks: codes without a handler get
// 1103 whether the session logged in or not; Open Table and Initialize Row
// answer each client version in the layout it reads; and the traces of
// requests and replies carry their handles, names and texts with every
// PASSWORD operand masked, at the client and at the server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/catalog/zqbcatalogcolumns.h"
#include "engine/catalog/zqbconfigobj.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbremotetest {
namespace {

class ServerGates : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer({"--timeout", "60"});
  }
  // A raw client of Version, connected and logged in as the Administrator,
  // with "db" open (its handle in DbHandle).
  std::unique_ptr<TRawClient> Client(int64_t Version) {
    auto raw = std::make_unique<TRawClient>(Port);
    raw->Version = Version;
    EXPECT_GT(raw->Connect(), 0) << Version;
    EXPECT_EQ(raw->Login(u"Administrator", kAdminPassword), 0) << Version;
    EXPECT_EQ(raw->RequestReading(
                  ZQB_REQ_OPEN_DATABASE,
                  [](TZQBMemoryStream& S) {
                    S.WriteString(u"db");
                    S.WriteByte(ltShared);
                  },
                  [&](TZQBMemoryStream& S) { DbHandle = S.ReadInteger(); }),
              0);
    return raw;
  }
  // The body of the Open Table reply for table Name.
  std::string OpenTable(TRawClient& Raw, const std::u16string& Name, int32_t* Cursor = nullptr) {
    std::string body;
    EXPECT_EQ(Raw.RequestReading(
                  ZQB_REQ_OPEN_TABLE,
                  [&](TZQBMemoryStream& S) {
                    S.WriteInteger(DbHandle);
                    S.WriteString(u"");
                    S.WriteString(Name);
                    S.WriteBoolean(false);
                    S.WriteBoolean(false);
                  },
                  [&](TZQBMemoryStream& S) { body = Rest(S); }),
              0);
    if (Cursor != nullptr && body.size() >= 4) std::memcpy(Cursor, body.data(), 4);
    return body;
  }
  static std::string Rest(TZQBMemoryStream& S) {
    const auto at = S.Position();
    return std::string(reinterpret_cast<const char*>(S.Memory()) + at, size_t(S.Size() - at));
  }
  void Execute(TZQBDatabaseManager* Db, const std::u16string& SQL) {
    TZQBStatementManager* statement = Db->PrepareStatement(SQL);
    std::unique_ptr<TZQBCursor>(statement->Execute());
    Db->FreeStatementManager(statement);
  }
  int32_t DbHandle = 0;
};

TEST_F(ServerGates, ACodeWithoutAHandlerIsInvalidBeforeAndAfterTheLogin) {
  TRawClient raw(Port);
  ASSERT_GT(raw.Connect(), 0);
  // Codes no handler serves, among them the gaps of the cursor codes.
  const std::vector<int32_t> unknown = {1,   9,   99,  182, 185, 201, 226, 227,
                                        239, 242, 244, 254, 305, 413, 999, 9999};
  for (bool loggedIn : {false, true}) {
    if (loggedIn) ASSERT_EQ(raw.Login(u"Administrator", kAdminPassword), 0);
    for (int32_t code : unknown) {
      std::u16string message;
      EXPECT_EQ(raw.Request(
                    code, [](TZQBMemoryStream& S) { S.WriteInteger(1); }, &message),
                1103)
          << code << (loggedIn ? " after" : " before") << " the login";
      EXPECT_EQ(message, u"An invalid or unknown request was sent to the server") << code;
      EXPECT_EQ(raw.LastBodyPosition, raw.LastBodySize)
          << code << ": 1103 carries the message only";
    }
  }
  // A code with a handler is still refused before the login.
  TRawClient early(Port);
  ASSERT_GT(early.Connect(), 0);
  EXPECT_EQ(early.Request(ZQB_REQ_OPEN_TABLE, [](TZQBMemoryStream& S) { S.WriteInteger(1); }), 500);
  EXPECT_EQ(early.Request(ZQB_REQ_SERVER_NAME), 0);
  EXPECT_TRUE(raw.Connected());
}

TEST_F(ServerGates, OpenTableAnswersEachClientVersionInItsLayout) {
  // The reply of 2.36: handle, read-only flag, columns, cursor columns,
  // indexes, cursor state.
  const std::string full = OpenTable(*Client(23600), u"t");
  ASSERT_GT(full.size(), 5u);
  // Where the columns end: read as the client reads them.
  size_t columnsEnd = 0;
  {
    TZQBMemoryStream S(1);
    S.Write(full.data() + 5, int32_t(full.size() - 5));
    S.Position(0);
    TZQBColumns columns(nullptr, nullptr);
    columns.SetCatalogVersion(ZQBCurrentConfigVersion);
    columns.Load(S);
    EXPECT_EQ(columns.Count(), 2);
    columnsEnd = 5 + size_t(S.Position());
  }
  EXPECT_EQ(OpenTable(*Client(20300), u"t"), full) << "2.03 reads the cursor columns";
  // Before 2.03: no cursor columns.
  const std::string noCursorColumns = OpenTable(*Client(20200), u"t");
  ASSERT_LT(noCursorColumns.size(), full.size());
  const size_t cut = full.size() - noCursorColumns.size();
  EXPECT_EQ(noCursorColumns, full.substr(0, columnsEnd) + full.substr(columnsEnd + cut));
  EXPECT_EQ(OpenTable(*Client(10600), u"t"), noCursorColumns) << "1.06 reads the read-only flag";
  // Before 1.06: no read-only flag either.
  const std::string oldest = OpenTable(*Client(10500), u"t");
  EXPECT_EQ(oldest, noCursorColumns.substr(0, 4) + noCursorColumns.substr(5));
}

TEST_F(ServerGates, InitializeRowAnswersEachClientVersionInItsRowForm) {
  {
    TZQBRemoteSessionManager& session = LoggedIn();
    TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
    Execute(
        db,
        u"CREATE TABLE \"g\" (ID INTEGER DEFAULT 7, Name VARCHAR(10) DEFAULT 'none', Note CLOB, "
        u"PRIMARY KEY (ID))");
    session.CloseDatabase(db);
  }
  // The row forms of a new row of "g", made in this process.
  std::string plain;
  std::string modified;
  std::string both;
  {
    TZQBEngineManager engine;
    engine.Settings().SetConfigPath(U16(ConfigFolder()));
    engine.Open();
    {
      TZQBLocalSessionManager session(&engine, false, true);
      session.SetManagerFactory(nullptr);
      session.Open(u"host:1", u"local", u"local");
      session.Login(u"Administrator", kAdminPassword);
      TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
      {
        TOpenTable cursor(db, db->OpenTable(u"", u"g", false, false));
        std::unique_ptr<TZQBCursorRow> row(cursor->CreateRow(true));
        cursor->InitializeRow(row.get());
        auto form = [&](int Kind) {
          TZQBMemoryStream S(1);
          if (Kind == 0)
            row->Save(S);
          else
            row->Save(S, true, Kind == 2);
          return std::string(reinterpret_cast<const char*>(S.Memory()), size_t(S.Size()));
        };
        plain = form(0);
        modified = form(1);
        both = form(2);
      }
      session.CloseDatabase(db);
      session.Close();
    }
    engine.Close();
  }
  ASSERT_NE(plain, modified);
  ASSERT_NE(modified, both);
  struct TCase {
    int64_t Version;
    const std::string* Expected;
  };
  for (const TCase& c : {TCase{20400, &plain}, TCase{10500, &plain}, TCase{20500, &modified},
                         TCase{20600, &modified}, TCase{20700, &both}, TCase{23600, &both}}) {
    std::unique_ptr<TRawClient> raw = Client(c.Version);
    int32_t cursor = 0;
    OpenTable(*raw, u"g", &cursor);
    std::string row;
    EXPECT_EQ(raw->RequestReading(
                  ZQB_REQ_INITIALIZE_ROW, [&](TZQBMemoryStream& S) { S.WriteInteger(cursor); },
                  [&](TZQBMemoryStream& S) { row = Rest(S); }),
              0);
    EXPECT_EQ(row, *c.Expected) << c.Version;
  }
  // A client of 2.07 sends its rows in the plain form, the others with the
  // BLOBs that follow (here none: a count of 0).
  const std::string flagged = plain + std::string(4, '\0');
  struct TSent {
    int64_t Version;
    const std::string* Row;
    bool Served;
  };
  for (const TSent& c :
       {TSent{20700, &plain, true}, TSent{20700, &flagged, true}, TSent{20600, &flagged, true},
        TSent{20800, &flagged, true}, TSent{23600, &flagged, true}, TSent{23600, &plain, false}}) {
    std::unique_ptr<TRawClient> raw = Client(c.Version);
    int32_t cursor = 0;
    OpenTable(*raw, u"g", &cursor);
    const int32_t code = raw->Request(ZQB_REQ_UNLOCK_ROW, [&](TZQBMemoryStream& S) {
      S.WriteInteger(cursor);
      S.Write(c.Row->data(), int32_t(c.Row->size()));
    });
    if (c.Served)
      EXPECT_EQ(code, 0) << c.Version << ", " << c.Row->size() << " bytes";
    else
      EXPECT_NE(code, 0) << c.Version << ", " << c.Row->size() << " bytes";
  }
}

TEST_F(ServerGates, TracesShowHandlesNamesAndTextsWithPasswordsMasked) {
  TZQBRemoteSessionManager& session = NewSession(0, false);
  session.Open(u"testhost:1", u"traced", u"traced client");
  session.Login(u"Administrator", kAdminPassword);
  std::vector<std::u16string> infos;
  session.SetTracing(true);
  session.SetOnTrace([&](const TZQBCommsTrace& Trace) { infos.push_back(Trace.Info); });
  // The handler goes before infos, whatever happens here.
  struct TUntrace {
    TZQBRemoteSessionManager& Session;
    ~TUntrace() {
      Session.SetTracing(false);
      Session.SetOnTrace(nullptr);
    }
  } untrace{session};
  TZQBDatabaseManager* db = session.OpenDatabase(u"db", ltShared);
  // Prepared only: what the traces show is the prepare's text (no password
  // is hashed, which would take long on a loaded machine).
  TZQBStatementManager* create = db->PrepareStatement(u"CREATE USER \"bob\" PASSWORD 'sekrit1'");
  db->FreeStatementManager(create);
  Execute(db, u"SELECT ID FROM \"t\"");
  // Failing: an error reply.
  EXPECT_NE(
      ErrorOf([&] { Execute(db, u"ALTER USER \"nobody\" PASSWORD 'sekrit2' DESCRIPTION 'x'"); }),
      0);
  // A script text that does not parse is masked from each PASSWORD on.
  EXPECT_EQ(ErrorOf([&] {
              db->PrepareScript(u"SCRIPT BEGIN CREATE USER \"carl\" PASSWORD 'sekrit3'; END");
            }),
            700);
  EXPECT_NE(ErrorOf([&] { Execute(db, u"CREATE USER \"dan\" PASSWORD 'sekrit4' NONSENSE"); }), 0);
  { TOpenTable opened(db, db->OpenTable(u"", u"t", false, false)); }
  session.SetTracing(false);
  session.SetOnTrace(nullptr);
  std::u16string client;
  for (const auto& info : infos) client += info + u"\n";
  for (const char* secret : {"sekrit1", "sekrit2", "sekrit3", "sekrit4"})
    EXPECT_EQ(U8(client).find(secret), std::string::npos) << secret << " in\n" << U8(client);
  EXPECT_NE(U8(client).find("CREATE USER \"bob\" PASSWORD '<Password>'"), std::string::npos)
      << U8(client);
  EXPECT_NE(U8(client).find("Script: SCRIPT BEGIN CREATE USER \"carl\" PASSWORD '<Password>'"),
            std::string::npos)
      << U8(client);
  EXPECT_NE(U8(client).find("ALTER USER \"nobody\" PASSWORD '<Password>' DESCRIPTION 'x'"),
            std::string::npos)
      << U8(client);

  // The server's traces of the same requests.
  session.ParamValues().RemoveAll();
  TZQBParamValue* param = session.ParamValues().CreateNew();
  param->SetName(u"Infos");
  param->SetParamType(ZQB_PARAM_OUTPUT);
  param->SetDataType(ZQB_DT_CHAR);
  param->SetLength(65000);
  session.CallServerProcedure(u"CompTraces");
  const std::string server = U8(session.ParamValues().FindByName(u"Infos")->AsString());
  for (const char* secret : {"sekrit1", "sekrit2", "sekrit3", "sekrit4"})
    EXPECT_EQ(server.find(secret), std::string::npos) << secret << " in\n" << server;
  for (const char* expected :
       {"> 33 -1 db\n", "> 250 -1 SQL: CREATE USER \"bob\" PASSWORD '<Password>'\n",
        "< 250 0 Handle: ", "> 251 -1 Handle: ",
        "> 360 -1 Script: SCRIPT BEGIN CREATE USER \"carl\" PASSWORD '<Password>'",
        "< 360 700 Message: ", "> 123 -1 Name: t\n",
        "< 123 0 Handle: ", "> 184 -1 Handle: ", "< 33 0 Handle: ", "Message: "})
    EXPECT_NE(server.find(expected), std::string::npos) << expected << " not in\n" << server;
  session.CloseDatabase(db);
}

}  // namespace
}  // namespace zqbremotetest
