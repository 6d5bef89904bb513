// The client's answers to a server's call-backs, against a scripted peer on
// 127.0.0.1: credentials go out only while the session's own login is in
// flight.
#include <gtest/gtest.h>

#include "tests/engine/remote/zqbremoteworld.h"

namespace zqbremotetest {
namespace {

// One accepted connection, served by Script on its own thread.
class TScriptedPeer {
 public:
  using TScript = std::function<void(zqbtest::TQuietCommsManager& Comms)>;
  // Binds to loopback with the port left at zero, so the system picks a free one. Listening starts
  // before the thread does, so a client may connect as soon as the constructor returns; its
  // connection waits in the backlog until the thread accepts it.
  explicit TScriptedPeer(TScript Script) {
    FListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // Reads back the port the bind was given, which Port() hands to the client.
    socklen_t n = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &n);
    FPort = ntohs(a.sin_port);
    listen(FListen, 1);
    FThread = std::thread([this, Script = std::move(Script)] {
      // Waits at most 20 seconds for a client. Without this limit the accept would block for ever
      // when none connects, and so would Join.
      pollfd p{FListen, POLLIN, 0};
      if (poll(&p, 1, 20000) != 1) return;
      TZQBClientSocketWrapper socket(accept(FListen, nullptr, nullptr));
      TZQBEngineManagerSettings settings;
      TZQBCompressionManager compressor;
      zqbtest::TQuietCommsManager comms(&settings, &compressor);
      comms.SetTimeout(20);
      comms.Open(&socket);
      // An exception that left the thread function would end the whole test process, so its text
      // is kept for the test to check.
      try {
        Script(comms);
      } catch (const std::exception& E) {
        Failure = E.what();
      }
      comms.Close();
    });
  }
  // The thread polls and accepts on FListen, so it has to end before the socket is closed.
  ~TScriptedPeer() {
    Join();
    close(FListen);
  }
  // May be called more than once: the test joins early to read the results, and the destructor
  // then finds nothing to join.
  void Join() {
    if (FThread.joinable()) FThread.join();
  }
  int Port() const { return FPort; }
  // Written by the peer's thread without a lock, so read it only after Join.
  std::string Failure;

  // Receives one frame; its code.
  static int32_t Next(zqbtest::TQuietCommsManager& Comms, std::unique_ptr<TZQBCommsRequest>& Request) {
    bool stay = true;
    Comms.Receive(Request, stay);
    if (!stay || !Request) throw std::runtime_error("the client went away");
    Request->StartReading();
    return Request->ReadStream().Code();
  }
  // Write fills the body and may be null for an empty one. Code is a call-back's code, or 0 in the
  // replies below.
  static void Send(zqbtest::TQuietCommsManager& Comms, TZQBCommsRequest& Request, int32_t Code,
                   const std::function<void(TZQBMemoryStream&)>& Write) {
    Request.StartWriting(Code);
    if (Write) Write(Request.WriteStream());
    Request.FinishWriting();
    Comms.Send(Request);
  }

 private:
  int FListen = -1;
  int FPort = 0;
  std::thread FThread;
};

class RemoteCallbacks : public TRemoteTest {};

TEST_F(RemoteCallbacks, CredentialsGoOutOnlyDuringTheSessionsOwnLogin) {
  // Both flags start as true, so a false seen later must have been read from the client's answer.
  struct TAnswer {
    bool Handled = true;
    std::u16string User;
    std::u16string Password;
    bool Continue = true;
  };
  TAnswer duringLogin;
  TAnswer otherwise;
  // Runs a whole call-back exchange while the client's own request is still unanswered. It uses a
  // second request object, which leaves the first free for the reply that follows.
  auto askForLogin = [](zqbtest::TQuietCommsManager& Comms, std::unique_ptr<TZQBCommsRequest>& Request,
                        TAnswer& Answer) {
    std::unique_ptr<TZQBCommsRequest> callback = Comms.GetNewRequest();
    Comms.SetInitializingConnection(false);
    TScriptedPeer::Send(Comms, *callback, ZQB_CB_LOGIN, [](TZQBMemoryStream& S) {
      S.WriteString(u"");
      S.WriteString(u"");
      S.WriteBoolean(true);
    });
    if (TScriptedPeer::Next(Comms, callback) != ZQB_CB_LOGIN_ANSWER) throw std::runtime_error("no 9998");
    TZQBMemoryStream& R = callback->ReadStream();
    Answer.Handled = R.ReadBoolean();
    R.ReadString(Answer.User);
    R.ReadString(Answer.Password);
    Answer.Continue = R.ReadBoolean();
    Comms.PutRequest(std::move(callback));
    (void)Request;
  };
  // The script fills both answers by reference from the peer's thread. They are declared before
  // the peer, so they outlive it even if the test leaves early.
  auto peer = std::make_unique<TScriptedPeer>([&](zqbtest::TQuietCommsManager& Comms) {
    std::unique_ptr<TZQBCommsRequest> request;
    Comms.SetInitializingConnection(true);
    if (TScriptedPeer::Next(Comms, request) != ZQB_REQ_CONNECT) throw std::runtime_error("no connect");
    TScriptedPeer::Send(Comms, *request, 0, [](TZQBMemoryStream& S) {
      S.WriteCurrency(23600);
      S.WriteInteger(1);
      S.WriteString(u"Standard");
      // The session handle, which the client later reports as ServerHandle().
      S.WriteInteger(7);
      S.WriteString(u"{id}");
    });
    Comms.SetInitializingConnection(false);
    // A request that is not the login: the peer asks for credentials.
    if (TScriptedPeer::Next(Comms, request) != ZQB_REQ_SERVER_NAME) throw std::runtime_error("no 300");
    askForLogin(Comms, request, otherwise);
    TScriptedPeer::Send(Comms, *request, 0, [](TZQBMemoryStream& S) { S.WriteString(u"Peer"); });
    // The login: now the handler answers.
    if (TScriptedPeer::Next(Comms, request) != ZQB_REQ_LOGIN) throw std::runtime_error("no 3");
    askForLogin(Comms, request, duringLogin);
    TScriptedPeer::Send(Comms, *request, 0, nullptr);
    Comms.PutRequest(std::move(request));
  });
  TZQBRemoteSessionManager& s = NewSession(peer->Port(), false);
  int calls = 0;
  s.SetOnLogin([&](bool& Handled, std::u16string& User, std::u16string& Password, bool& Continue) {
    ++calls;
    Handled = true;
    User = u"alice";
    Password = u"alice pw";
    Continue = true;
  });
  s.Open(u"h:1", u"c", u"d");
  EXPECT_EQ(s.ServerHandle(), 7);
  EXPECT_EQ(s.GetRemoteServerName(), u"Peer");
  // The server name request has already brought one login call-back by now, yet the handler was
  // not run for it.
  EXPECT_EQ(calls, 0);
  s.Login(u"", u"");
  EXPECT_EQ(calls, 1);
  s.Close();
  // The peer's thread ends with the connection.
  peer->Join();
  EXPECT_EQ(peer->Failure, "");
  // Outside the login the client still answers, but declines, so the peer is not left waiting.
  EXPECT_FALSE(otherwise.Handled);
  EXPECT_FALSE(otherwise.Continue);
  EXPECT_EQ(otherwise.User, u"");
  EXPECT_EQ(otherwise.Password, u"");
  EXPECT_TRUE(duringLogin.Handled);
  EXPECT_EQ(duringLogin.User, u"alice");
  EXPECT_EQ(duringLogin.Password, u"alice pw");
}

}  // namespace
}  // namespace zqbremotetest
