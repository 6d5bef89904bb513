#include "engine/services/zqbserversocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>

#include "tests/engine/services/zqbframes_support.h"

using namespace zqbtest;

namespace {

std::unique_ptr<TZQBClientSocket> Connect(int32_t Port) {
  auto client = std::make_unique<TZQBClientSocket>();
  client->SetAddress(u"127.0.0.1");
  client->SetPort(Port);
  client->Open(true);
  return client;
}

// Connects one client after another, each once the server took the one
// before, so the listen backlog of 5 never overflows (an overflow costs a
// one-second SYN retry).
void ConnectMany(TEchoServer& Server, int32_t Count, std::vector<std::unique_ptr<TZQBClientSocket>>& Clients) {
  const int32_t before = [&] {
    std::lock_guard<std::mutex> guard(Server.ConnectLock);
    return Server.Connects;
  }();
  for (int32_t i = 0; i < Count; ++i) {
    Clients.push_back(Connect(Server.Port()));
    ASSERT_TRUE(Server.WaitForConnects(before + i + 1));
  }
}

// True when the server closed the connection (a receive reads nothing).
bool ClosedByPeer(TZQBClientSocket& Client) {
  TZQBMemoryStream sink(1);
  sink.SetSize(16);
  sink.Position(0);
  if (!Client.SocketWrapper().WaitForData(kThreadWait)) return false;
  try {
    return Client.SocketWrapper().ReceiveStream(sink, 16) == 0;
  } catch (const EZQBSocketException&) {
    return true;  // reset by the peer
  }
}

}  // namespace

TEST(TZQBServerSocket, ElevenConnectionsLeaveTenIdleThreads) {
  TEchoServer server;
  server.HoldOnly = true;
  EXPECT_EQ(server.Socket.ThreadCacheSize(), 10);
  server.Open();
  std::vector<std::unique_ptr<TZQBClientSocket>> clients;
  ConnectMany(server, 11, clients);
  TZQBServerSocketWrapper& wrapper = server.Socket.SocketWrapper();
  ASSERT_TRUE(WaitUntil([&] { return server.Serving.load() == 11; }));
  EXPECT_EQ(wrapper.ActiveThreads(), 11);
  EXPECT_EQ(wrapper.ActiveConnections(), 11);
  EXPECT_EQ(wrapper.IdleThreads(), 0);
  clients.clear();
  ASSERT_TRUE(WaitUntil([&] { return wrapper.ActiveThreads() == 0 && server.ThreadsEnded.load() == 1; }));
  EXPECT_EQ(wrapper.IdleThreads(), 10);
  EXPECT_EQ(wrapper.ActiveConnections(), 0);
  EXPECT_EQ(server.ThreadsStarted.load(), 11);
  // An idle thread serves the next connection: no new thread is made.
  clients.push_back(Connect(server.Port()));
  ASSERT_TRUE(WaitUntil([&] { return server.Serving.load() == 1; }));
  EXPECT_EQ(server.ThreadsStarted.load(), 11);
  EXPECT_EQ(wrapper.IdleThreads(), 9);
  clients.clear();
  server.Socket.Close();
  EXPECT_EQ(server.ThreadsEnded.load(), 11);
  EXPECT_EQ(wrapper.IdleThreads(), 0);
}

TEST(TZQBServerSocket, DisconnectEndsEveryThreadPromptly) {
  TEchoServer server;
  server.HoldOnly = true;
  server.Open();
  std::vector<std::unique_ptr<TZQBClientSocket>> clients;
  ConnectMany(server, 20, clients);
  ASSERT_TRUE(WaitUntil([&] { return server.Serving.load() == 20; }));
  const auto start = std::chrono::steady_clock::now();
  server.Socket.Close();
  const auto took = std::chrono::steady_clock::now() - start;
  // Woken at once: an unwoken thread would wait out its long receive wait.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_FALSE(server.Socket.Opened());
  EXPECT_EQ(server.ThreadsEnded.load(), 20);
  EXPECT_EQ(server.Socket.SocketWrapper().ActiveThreads(), 0);
  EXPECT_EQ(server.Socket.SocketWrapper().IdleThreads(), 0);
  EXPECT_EQ(server.Socket.SocketWrapper().ActiveConnections(), 0);
  for (auto& client : clients) EXPECT_TRUE(ClosedByPeer(*client));
  // The server can listen again.
  server.Open();
  clients.push_back(Connect(server.Port()));
  EXPECT_TRUE(WaitUntil([&] { return server.Serving.load() == 1; }));
}

TEST(TZQBServerSocket, FullRegistryRefusesTheConnectionAtOnce) {
  TEchoServer server;
  server.HoldOnly = true;
  server.Socket.SetMaxNumThreads(2);
  server.Open();
  auto a = Connect(server.Port());
  auto b = Connect(server.Port());
  ASSERT_TRUE(WaitUntil([&] { return server.Serving.load() == 2; }));
  auto c = Connect(server.Port());
  EXPECT_TRUE(ClosedByPeer(*c));
  EXPECT_EQ(server.Socket.SocketWrapper().RefusedConnections(), 1);
  EXPECT_EQ(server.Socket.SocketWrapper().ActiveThreads(), 2);
  // Room again once a connection ends.
  a.reset();
  ASSERT_TRUE(WaitUntil([&] { return server.Socket.SocketWrapper().ActiveThreads() == 1; }));
  auto d = Connect(server.Port());
  EXPECT_TRUE(WaitUntil([&] { return server.Serving.load() == 2; }));
}

TEST(TZQBServerSocket, SettingsAreFixedWhileOpen) {
  TEchoServer server;
  server.Open();
  EXPECT_TRUE(server.Socket.Opened());
  EXPECT_THROW(server.Socket.SetPort(1), EZQBSocketException);
  EXPECT_THROW(server.Socket.SetMaxNumThreads(5), EZQBSocketException);
  server.Socket.SetThreadCacheSize(3);
  EXPECT_EQ(server.Socket.SocketWrapper().ThreadCacheSize(), 3);
  server.Socket.Close();
  server.Socket.SetMaxNumThreads(5);
  EXPECT_EQ(server.Socket.MaxNumThreads(), 5);
}

TEST(TZQBServerSocket, EventsFireForAcceptAndClientDisconnect) {
  TEchoServer server;
  server.HoldOnly = true;
  std::atomic<int32_t> accepts{0}, connects{0}, disconnects{0};
  server.Socket.SetOnAccept([&](TZQBBaseObject*, TZQBSocketWrapper*) { accepts.fetch_add(1); });
  server.Socket.SetOnClientConnect([&](TZQBBaseObject*, TZQBSocketWrapper*) { connects.fetch_add(1); });
  server.Socket.SetOnClientDisconnect([&](TZQBBaseObject*, TZQBSocketWrapper*) { disconnects.fetch_add(1); });
  server.Open();
  {
    auto client = Connect(server.Port());
    ASSERT_TRUE(WaitUntil([&] { return server.Serving.load() == 1; }));
    EXPECT_EQ(server.Socket.SocketWrapper().ActiveConnections(), 1);
  }
  ASSERT_TRUE(WaitUntil([&] { return disconnects.load() == 1; }));
  EXPECT_EQ(accepts.load(), 1);
  EXPECT_EQ(connects.load(), 1);
  EXPECT_EQ(server.Socket.SocketWrapper().ActiveConnections(), 0);
}

TEST(TZQBServerSocket, FiveHundredClientsExchangeFramesConcurrently) {
  constexpr int32_t kClients = 500;
  constexpr int32_t kFrames = 100;
  TEchoServer server;
  server.Open();
  TZQBEngineManagerSettings settings;
  std::vector<std::unique_ptr<TZQBClientSocket>> clients;
  ConnectMany(server, kClients, clients);
  // Every connection has its own server thread before any frame moves. On a
  // loaded machine with few cores the lower-priority server threads may take
  // minutes to start, as the connects did: a longer bound than elsewhere.
  constexpr int kStartWait = 10 * kThreadWait;
  ASSERT_TRUE(WaitUntil([&] { return server.Serving.load() == kClients; }, kStartWait))
      << "serving " << server.Serving.load();
  std::atomic<int32_t> good{0};
  // All clients start their exchanges together, once every thread is ready.
  std::latch ready(kClients);
  std::vector<std::thread> threads;
  for (int32_t i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      TZQBCompressionManager compressor;
      TTestCommsManager comms(&settings, &compressor);
      comms.SetTimeout(120);
      comms.Open(&clients[static_cast<size_t>(i)]->SocketWrapper());
      ready.arrive_and_wait();
      try {
        for (int32_t f = 0; f < kFrames; ++f) {
          std::unique_ptr<TZQBCommsRequest> request = comms.GetNewRequest();
          request->StartWriting(i);
          request->WriteStream().WriteInteger(i * 1000 + f);
          request->FinishWriting();
          comms.Send(*request);
          bool stay = true;
          comms.Receive(request, stay);
          if (!request) return;
          request->StartReading();
          if (request->ReadStream().Code() == i && request->ReadStream().ReadInteger() == i * 1000 + f) {
            good.fetch_add(1);
          }
          comms.PutRequest(std::move(request));
        }
      } catch (const EZQBBaseException& E) {
        ADD_FAILURE() << "client " << i << ": " << E.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good.load(), kClients * kFrames);
  // An echo thread counts a frame after its reply went out, so the last
  // counts may land after the client read the reply.
  EXPECT_TRUE(WaitUntil([&] { return server.Served.load() == kClients * kFrames; }, kStartWait))
      << "served " << server.Served.load();
  clients.clear();
  server.Socket.Close();
  EXPECT_EQ(server.ThreadsEnded.load(), server.ThreadsStarted.load());
}
