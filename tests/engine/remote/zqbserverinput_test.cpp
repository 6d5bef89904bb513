// Bad input to the server: damaged frames and requests out of place. Each
// leaves the server and every other session working.
#include <gtest/gtest.h>

#include "engine/foundation/zqbcrypt.h"
#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbremotetest {
namespace {

class ServerInput : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartTestServer({"--timeout", "60"});
    Bystander = &LoggedIn();
  }
  // The 32 header bytes of a frame: the signature digest, then the sizes,
  // the compression field and the code, little-endian.
  std::string Header(int32_t Aligned, int32_t Unaligned, int32_t Code, bool GoodSignature = true) {
    TZQBEngineManagerSettings settings;
    const TZQBBytes& digest = settings.SignatureDigest().AsBytes();
    std::string h(digest.begin(), digest.end());
    if (!GoodSignature) h[0] = char(h[0] ^ 0x55);
    auto put = [&](int32_t V) {
      for (int i = 0; i < 4; ++i) h.push_back(char((uint32_t(V) >> (8 * i)) & 0xFF));
    };
    put(Aligned);
    put(Unaligned);
    put(0);
    put(Code);
    return h;
  }
  // Whatever happened to the damaged connection, the others go on.
  void ExpectServerWorks() {
    EXPECT_EQ(Bystander->GetRemoteServerName(), u"ZQBSrvr");
    TRawClient fresh(Port);
    EXPECT_GT(fresh.Connect(), 0);
  }
  TZQBRemoteSessionManager* Bystander = nullptr;
};

TEST_F(ServerInput, DamagedFramesCloseTheirConnectionOnly) {
  struct TCase {
    const char* Name;
    std::string Bytes;
  };
  const std::string body(64, 'x');
  const std::vector<TCase> cases = {
      {"wrong signature", Header(40, 40, 300, false) + std::string(8, '\0')},
      {"AlignedSize 31", Header(31, 31, 300)},
      {"AlignedSize over the cap before log in", Header(1 << 20, 1 << 20, 300) + body},
      {"AlignedSize not the rounded size", Header(48, 33, 300) + std::string(16, '\0')},
      {"header shorter than 32 bytes", Header(40, 40, 300).substr(0, 20)},
      {"body cut short", Header(1024, 1024, 300) + body},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TRawClient raw(Port);
    raw.SendBytes(c.Bytes);
    // A frame that can never complete ends when the client goes; the rest
    // end at once.
    if (std::string(c.Name).find("short") != std::string::npos) {
      TRawClient other(Port);
      ExpectServerWorks();
      continue;
    }
    EXPECT_TRUE(raw.WaitClosed());
    ExpectServerWorks();
  }
}

TEST_F(ServerInput, GarbageAfterAValidHeaderIsAnErrorReply) {
  TRawClient raw(Port);
  ASSERT_GT(raw.Connect(), 0);
  ASSERT_EQ(raw.Login(u"Administrator", kAdminPassword), 0);
  // Database and store opens with bodies of noise: their errors, and the
  // connection stays.
  for (int32_t code : {ZQB_REQ_OPEN_DATABASE, ZQB_REQ_OPEN_STORE, ZQB_REQ_START_TRANSACTION, ZQB_REQ_WRITE_FILE,
                       ZQB_REQ_SERVER_PROCEDURE, ZQB_REQ_LOGIN}) {
    SCOPED_TRACE(code);
    const int32_t reply = raw.Request(code, [](TZQBMemoryStream& S) {
      for (int i = 0; i < 40; ++i) S.WriteInteger(int32_t(0x7FFFFFF0 - i * 977));
    });
    EXPECT_NE(reply, 0);
    EXPECT_NE(reply, -1);
    EXPECT_TRUE(raw.Connected());
  }
  EXPECT_EQ(raw.Request(ZQB_REQ_SERVER_NAME), 0);
  ExpectServerWorks();
}

TEST_F(ServerInput, RequestsOutOfPlaceAreRefused) {
  TRawClient raw(Port);
  std::u16string message;
  // Before a connect: only 2, 5 and 800 mean anything.
  EXPECT_EQ(raw.Request(ZQB_REQ_SERVER_NAME, nullptr, &message), 1103);
  EXPECT_EQ(message, u"An invalid or unknown request was sent to the server");
  EXPECT_EQ(raw.LastBodyPosition, raw.LastBodySize) << "1103 carries the message only";
  ASSERT_GT(raw.Connect(), 0);
  // Before the login: the session level only (500), the server's name yes.
  EXPECT_EQ(raw.Request(ZQB_REQ_OPEN_DATABASE,
                        [](TZQBMemoryStream& S) {
                          S.WriteString(u"db");
                          S.WriteByte(1);
                        }),
            500);
  EXPECT_EQ(raw.Request(ZQB_REQ_SERVER_PROCEDURE, [](TZQBMemoryStream& S) { S.WriteString(u"x"); }), 500);
  EXPECT_EQ(raw.Request(ZQB_REQ_SERVER_NAME), 0);
  // A second connect on the connection.
  EXPECT_EQ(raw.Request(ZQB_REQ_CONNECT, [](TZQBMemoryStream& S) { TRawClient::WriteConnect(S, false); }), 1103);
  ASSERT_EQ(raw.Login(u"Administrator", kAdminPassword), 0);
  // Unknown codes and handles.
  for (int32_t code : {182, 226, 227, 242, 244, 999, 123, 250}) {
    EXPECT_EQ(raw.Request(code, [](TZQBMemoryStream& S) { S.WriteInteger(1); }), 1103) << code;
  }
  for (int32_t code : {ZQB_REQ_CLOSE_DATABASE, ZQB_REQ_COMMIT, ZQB_REQ_CLOSE_STORE, ZQB_REQ_READ_FILE})
    EXPECT_EQ(raw.Request(code, [](TZQBMemoryStream& S) { S.WriteInteger(77); }), 1103) << code;
  // A ping is never answered; the next request is.
  {
    TRawClient pinger(Port);
    ASSERT_GT(pinger.Connect(), 0);
    TZQBEngineManagerSettings settings;
    pinger.SendBytes(Header(32, 32, ZQB_REQ_PING));
    EXPECT_EQ(pinger.Request(ZQB_REQ_SERVER_NAME), 0);
  }
  EXPECT_TRUE(raw.Connected());
  ExpectServerWorks();
}

TEST_F(ServerInput, AClientReachesOnlyTheDatabasesAndStoresItOpened) {
  TRawClient raw(Port);
  ASSERT_GT(raw.Connect(), 0);
  ASSERT_EQ(raw.Login(u"Administrator", kAdminPassword), 0);
  auto startTransaction = [&](int32_t Handle) {
    return raw.Request(ZQB_REQ_START_TRANSACTION, [&](TZQBMemoryStream& S) {
      S.WriteInteger(Handle);
      S.WriteInteger(0);
      S.WriteInteger(-1);
    });
  };
  auto listFiles = [&](int32_t Handle) {
    return raw.Request(ZQB_REQ_LIST_FILES, [&](TZQBMemoryStream& S) {
      S.WriteInteger(Handle);
      S.WriteString(u"*");
    });
  };
  // The session's own Configuration database, temporary store and the
  // managers it keeps unopened are not the client's.
  for (int32_t handle = 0; handle <= 8; ++handle) {
    EXPECT_EQ(startTransaction(handle), 1103) << handle;
    EXPECT_EQ(listFiles(handle), 1103) << handle;
  }
  // Opened, it is served; closed again, it is not.
  int32_t db = 0;
  ASSERT_EQ(raw.Request(ZQB_REQ_OPEN_DATABASE,
                        [](TZQBMemoryStream& S) {
                          S.WriteString(u"db");
                          S.WriteByte(1);
                        }),
            0);
  for (int32_t handle = 1; handle <= 8 && db == 0; ++handle)
    if (startTransaction(handle) == 0) db = handle;
  ASSERT_NE(db, 0);
  EXPECT_EQ(raw.Request(ZQB_REQ_ROLLBACK, [&](TZQBMemoryStream& S) { S.WriteInteger(db); }), 0);
  EXPECT_EQ(raw.Request(ZQB_REQ_CLOSE_DATABASE, [&](TZQBMemoryStream& S) { S.WriteInteger(db); }), 0);
  EXPECT_EQ(startTransaction(db), 1103);
  ExpectServerWorks();
}

// A database or store opens shared or exclusively only: a client that asks
// for a read, write or transaction lock (or none) is refused, so that it
// cannot hold the database's read lock while it stays open and keep every
// other session's commit waiting for it.
TEST_F(ServerInput, AnOpenWithAnyLockButSharedOrExclusiveIsRefused) {
  TRawClient raw(Port);
  ASSERT_GT(raw.Connect(), 0);
  ASSERT_EQ(raw.Login(u"Administrator", kAdminPassword), 0);
  for (int32_t code : {ZQB_REQ_OPEN_DATABASE, ZQB_REQ_OPEN_STORE}) {
    for (uint8_t lock : {uint8_t(ltNone), uint8_t(ltRead), uint8_t(ltWrite), uint8_t(ltTransaction)}) {
      SCOPED_TRACE(std::to_string(code) + " lock " + std::to_string(lock));
      EXPECT_EQ(raw.Request(code,
                            [&](TZQBMemoryStream& S) {
                              S.WriteString(code == ZQB_REQ_OPEN_DATABASE ? u"db" : u"files");
                              S.WriteByte(lock);
                            }),
                1103);
    }
  }
  ASSERT_EQ(raw.Request(ZQB_REQ_OPEN_DATABASE,
                        [](TZQBMemoryStream& S) {
                          S.WriteString(u"db");
                          S.WriteByte(uint8_t(ltShared));
                        }),
            0);
  // Another session's transaction over every table commits at once.
  TZQBDatabaseManager* db = Bystander->OpenDatabase(u"db", ltShared);
  std::u16string message;
  EXPECT_EQ(ErrorOf([&] {
              db->StartTransaction({}, 0);
              db->Commit(true, false);
            },
                    &message),
            0)
      << U8(message);
  Bystander->CloseDatabase(db);
  ExpectServerWorks();
}

TEST_F(ServerInput, TheOldConnectionsEndLeavesAReconnectedSessionAlone) {
  TRawClient first(Port);
  const int32_t handle = first.Connect();
  ASSERT_GT(handle, 0);
  ASSERT_EQ(first.Login(u"Administrator", kAdminPassword), 0);
  // The reconnect arrives while the server still serves the first connection.
  auto second = std::make_unique<TRawClient>(Port);
  EXPECT_EQ(second->Request(
                ZQB_REQ_RECONNECT,
                [&](TZQBMemoryStream& S) {
                  S.WriteCurrency(23600);
                  S.WriteInteger(1);
                  S.WriteString(u"Standard");
                  S.WriteBoolean(false);
                  S.WriteString(u"rawhost:1");
                  S.WriteString(u"raw");
                  S.WriteInteger(7);
                  S.WriteInteger(handle);
                  S.WriteString(first.UniqueID);
                },
                nullptr, true),
            0);
  // The first connection no longer names the session...
  EXPECT_EQ(first.Request(ZQB_REQ_SERVER_NAME), 1103);
  // ...and its end does not take the session from the second.
  first.SendBytes(Header(31, 31, 0));
  EXPECT_TRUE(first.WaitClosed());
  // The server is done with the first connection once its thread left it:
  // then only the bystander's and the second's threads serve.
  EXPECT_TRUE(zqbtest::WaitUntil([&] { return ServerCounts(*Bystander).Busy == 2; }, TServerProcess::kWait));
  EXPECT_TRUE(second->Connected());
  EXPECT_EQ(second->Request(ZQB_REQ_SERVER_NAME), 0);
  EXPECT_EQ(second->Request(ZQB_REQ_OPEN_DATABASE,
                            [](TZQBMemoryStream& S) {
                              S.WriteString(u"db");
                              S.WriteByte(1);
                            }),
            0);
}

}  // namespace
}  // namespace zqbremotetest
