// The mixed session: a local session of this process whose store "remote"
// is the server's store "files".
#include <gtest/gtest.h>

#include "engine/remote/zqbmixedsession.h"
#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbremotetest {
namespace {

// Runs a local session beside a server and compares what both see in one store. SetUp starts the
// server, opens an engine on a folder of its own, logs the session in and defines two stores:
// "remote", which reaches the server by address and port, and "here", a plain folder. The tests
// move files and open stores through the local session, with a direct server session as the
// reference.
class MixedSession : public TRemoteTest {
 protected:
  void SetUp() override {
    TRemoteTest::SetUp();
    StartServer();
    std::filesystem::create_directories(Path("local"));
    LocalEngine = std::make_unique<TZQBEngineManager>();
    // Set before Open, so that the engine starts with the configuration folder of this test.
    LocalEngine->Settings().SetConfigPath(U16(Path("local")));
    LocalEngine->Open();
    Local = new TZQBMixedSessionManager(LocalEngine.get(), false, true);
    Local->SetManagerFactory(nullptr);
    Local->Settings().SetAdministratorPassword(kAdminPassword);
    Local->Open(u"host:1", u"mixed", u"mixed session");
    Local->Login(u"Administrator", kAdminPassword);
    TZQBStore* store = Local->BeginCreateStore(u"remote");
    store->SetStoreType(ZQBStoreTypeRemote);
    store->SetAddress(u"127.0.0.1");
    store->SetPort(Port);
    store->SetUserName(u"Administrator");
    store->SetPassword(kAdminPassword);
    store->SetRemoteStore(u"files");
    store->SetPing(false);
    store->SetTimeout(30);
    Local->EndCreateStore(store);
    TZQBStore* local = Local->BeginCreateStore(u"here");
    local->SetPath(U16(Path("here")));
    Local->EndCreateStore(local);
  }
  void TearDown() override {
    // The session was built on a plain pointer to the engine, so it is closed and deleted before
    // the engine goes; the base fixture comes last.
    ZQBQuietly([&] { Local->Close(); });
    delete Local;
    LocalEngine.reset();
    TRemoteTest::TearDown();
  }
  std::unique_ptr<TZQBEngineManager> LocalEngine;
  TZQBMixedSessionManager* Local = nullptr;
};

TEST_F(MixedSession, ARemoteStoreIsTheServersStore) {
  const std::string bytes(100000, 'z');
  for (const char16_t* name : {u"a.txt", u"b.bin"}) {
    TZQBMemoryStream out(1);
    out.Write(bytes.data(), int32_t(bytes.size()));
    // Writing left the position at 100000, the end; the save is to start at the first byte.
    out.SetPosition(int64_t(0));
    Local->SaveStreamToStoreFile(u"remote", name, out);
  }
  // The server's own sessions see the files in "files", entry for entry.
  TZQBRemoteSessionManager& direct = LoggedIn();
  TZQBStoreManager* files = direct.OpenStore(u"files", ltShared, false);
  files->RefreshFiles(u"*");
  TZQBStoreManager* remote = Local->OpenStore(u"remote", ltShared, false);
  remote->RefreshFiles(u"*");
  // Asserted, because the loop below reads entries 0 and 1 of both lists. It pairs them by index,
  // so the order has to agree too.
  ASSERT_EQ(remote->FilesList().NumStoreFiles(), 2);
  ASSERT_EQ(files->FilesList().NumStoreFiles(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(remote->FilesList().StoreFiles(i).Name(), files->FilesList().StoreFiles(i).Name());
    EXPECT_EQ(remote->FilesList().StoreFiles(i).Size(), int64_t(bytes.size()));
  }
  Local->CloseStore(remote);
  direct.CloseStore(files);
  // A copy between the local store and the remote one, back and forth.
  EXPECT_TRUE(Local->CopyStoreFile(u"remote", u"a.txt", u"a.txt", u"here"));
  TZQBMemoryStream back(1);
  Local->SaveStoreFileToStream(u"here", u"a.txt", back);
  EXPECT_EQ(back.Size(), int64_t(bytes.size()));
}

TEST_F(MixedSession, AWrongCredentialLeavesTheStoreClosed) {
  TZQBStore* store = Local->BeginAlterStore(u"remote");
  store->SetPassword(u"wrong");
  Local->EndAlterStore(store);
  // Storing the wrong password raises nothing; the credential first matters at this open.
  EXPECT_EQ(ErrorOf([&] { Local->OpenStore(u"remote", ltShared, false); }), 501);
  // A store of another type behaves as in any local session.
  TZQBStoreManager* here = Local->OpenStore(u"here", ltShared, false);
  EXPECT_TRUE(here->Opened());
  Local->CloseStore(here);
}

}  // namespace
}  // namespace zqbremotetest
