// Sockets over loopback: connect, send and receive through memory streams,
// address questions, the errors and their texts, the client socket's
// properties and events, and that closing from another thread wakes a thread
// blocked in accept or receive. Every wait is bounded.
#include "engine/services/zqbsocket.h"

#include <sys/socket.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/foundation/zqbenv.h"
#include "engine/foundation/zqbstream.h"
#include "platform/zqbpltext.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbsocket_test {

namespace {

using namespace std::chrono_literals;
using zqbtest::CurrentTaskId;
using zqbtest::WaitUntilSleeping;

// Brings the wrapper's UTF-16 texts to UTF-8, so they compare with plain literals and can be
// streamed into a failure message.
std::string Utf8(const std::u16string& Text) { return zqbpl::Utf16ToUtf8(Text); }

std::string Message(const EZQBSocketException& Error) { return Utf8(Error.Message()); }

// The socket error text for an error number, as the wrapper reports it.
std::string ApiErrorText(int Code, const std::string& Api) {
  // The system's wording comes from TZQBEnvironment, so no test fixes it except where it says so.
  // Code 111 with Api connect gives "Socket error: <system text> (111), on API 'connect'".
  return "Socket error: " + Utf8(TZQBEnvironment::ErrorMessage(Code)) + " (" + std::to_string(Code) +
         "), on API '" + Api + "'";
}

// A listening wrapper on an ephemeral loopback port.
struct Listener {
  TZQBSocketWrapper Wrapper;
  uint16_t Port = 0;
  Listener() {
    // Port 0 makes the system pick a free port, so each test gets its own; the loopback address
    // keeps the listener off the network.
    Wrapper.Listen(u"", u"127.0.0.1", u"", 0, false);
    // The chosen port is known only once Listen has succeeded. A closed wrapper answers -1, which
    // this cast would turn into 65535.
    Port = static_cast<uint16_t>(Wrapper.LocalPort());
  }
};

// A connected pair over loopback: Client opened, Server accepted.
struct ConnectedPair {
  // Members are built in this order and destroyed in reverse, so the listener exists before the
  // client connects and outlives both ends.
  Listener Listen;
  TZQBSocketWrapper Client;
  // A pointer, because the wrapper is built from the accepted handle, which is known only inside
  // the constructor body.
  std::unique_ptr<TZQBSocketWrapper> Server;
  ConnectedPair() {
    // The last three arguments are the port, the connect time-out in milliseconds and whether to
    // switch NoDelay on.
    Client.Open(u"", u"127.0.0.1", u"", Listen.Port, 2000, true);
    // The connection waits in the backlog, so the accept returns at once.
    const intptr_t accepted = Listen.Wrapper.AcceptConnection();
    // ASSERT_NE cannot stand in a constructor, because it expands to a return statement; a failure
    // here is recorded and the construction goes on.
    EXPECT_NE(accepted, ZQB_INVALID_SOCKET);
    Server = std::make_unique<TZQBSocketWrapper>(accepted);
  }
};

// A stream holding Text's bytes, positioned at 0.
std::unique_ptr<TZQBMemoryStream> StreamOf(const std::string& Text) {
  auto stream = std::make_unique<TZQBMemoryStream>(1);
  stream->Write(Text.data(), static_cast<int32_t>(Text.size()));
  // Write leaves the position behind the last byte, and SendStream reads from the current
  // position, so without the rewind there would be nothing to send.
  stream->Position(0);
  return stream;
}

// Receives exactly Count bytes (several receives if need be).
std::string ReceiveText(TZQBSocketWrapper& Wrapper, int32_t Count) {
  TZQBMemoryStream stream(1);
  // Room for all Count bytes is made before the first receive, since the pieces are put one after
  // another into the same memory.
  stream.SetCapacity(Count);
  // TCP keeps no message boundaries, so one send may arrive in pieces. With Count 13 and a first
  // receive of 5 bytes, the next round asks for the remaining 8.
  while (stream.Position() < Count) {
    // The 2000 ms apply to each round, not to the whole call. On a time-out the text comes back
    // short and the caller's comparison fails.
    if (!Wrapper.WaitForData(2000)) break;
    // Zero means the peer has closed. Such a socket still counts as having data, so without this
    // break the loop would spin forever.
    if (Wrapper.ReceiveStream(stream, Count - stream.Position()) == 0) break;
  }
  // The length is the number of bytes received, not the capacity, so a short read yields a short
  // string and zero bytes survive.
  return std::string(reinterpret_cast<const char*>(stream.Memory()),
                     static_cast<size_t>(stream.Position()));
}

TEST(SocketWrapper, OpenWithoutAddressFails) {
  TZQBSocketWrapper wrapper;
  try {
    // Port and time-out are given, so the missing address is the one thing Open can object to.
    wrapper.Open(u"", u"", u"", 1234, 1000, false);
    FAIL() << "Open succeeded";
  } catch (const EZQBSocketException& e) {
    EXPECT_EQ(Message(e), "No socket address specified");
  }
  // A refused Open leaves the wrapper just as closed as a fresh one, with no handle kept.
  EXPECT_FALSE(wrapper.Connected());
  EXPECT_EQ(wrapper.SocketHandle(), ZQB_INVALID_SOCKET);
}

TEST(SocketWrapper, ClosedWrapperAnswers) {
  TZQBSocketWrapper wrapper;
  EXPECT_FALSE(wrapper.Connected());
  EXPECT_EQ(wrapper.Addr().Family, zqbpl::PL_AF_INET);
  EXPECT_EQ(wrapper.Addr().Port, 0);
  EXPECT_EQ(wrapper.Addr().Address, 0u);
  EXPECT_EQ(wrapper.LocalAddress(), u"");
  EXPECT_EQ(wrapper.LocalHost(), u"");
  // The two port questions differ on a closed wrapper: the local port is -1, the remote port 0.
  // Code that tests for "no port" must not treat them alike.
  EXPECT_EQ(wrapper.LocalPort(), -1);
  EXPECT_EQ(wrapper.RemoteAddress(), u"");
  EXPECT_EQ(wrapper.RemoteHost(), u"");
  EXPECT_EQ(wrapper.RemotePort(), 0);
  auto stream = StreamOf("abc");
  // Transfers on a closed wrapper return 0 instead of raising, and they leave the stream's
  // position alone, so no byte counts as sent.
  EXPECT_EQ(wrapper.SendStream(*stream, 3), 0);
  EXPECT_EQ(wrapper.ReceiveStream(*stream, 3), 0);
  EXPECT_EQ(stream->Position(), 0);
  wrapper.Disconnect();  // nothing to do
}

TEST(SocketWrapper, ConnectSendReceiveOverLoopback) {
  Listener listener;
  // Declared before the client and so destroyed after it: the handler holds a reference to this
  // list and may be called as long as the client exists.
  std::vector<TZQBSocketEvent> events;
  TZQBSocketWrapper client;
  client.SetOnSocketEvent([&](TZQBBaseObject* Sender, TZQBSocketWrapper* Wrapper, TZQBSocketEvent Event) {
    EXPECT_EQ(Sender, &client);
    EXPECT_EQ(Wrapper, &client);
    events.push_back(Event);
  });
  client.Open(u"", u"127.0.0.1", u"", listener.Port, 2000, true);
  EXPECT_TRUE(client.Connected());
  EXPECT_TRUE(client.NoDelaySet());
  // Both events have fired by the time Open returns, in this order.
  EXPECT_EQ(events, (std::vector<TZQBSocketEvent>{TZQBSocketEvent::seConnecting,
                                                   TZQBSocketEvent::seConnect}));
  // Addr holds the port in network byte order, while LocalPort and RemotePort answer in host
  // order; hence the conversion here and none below.
  EXPECT_EQ(zqbpl::NetToHostShort(client.Addr().Port), listener.Port);

  const intptr_t accepted = listener.Wrapper.AcceptConnection();
  ASSERT_NE(accepted, ZQB_INVALID_SOCKET);
  TZQBSocketWrapper server(accepted);
  EXPECT_TRUE(server.Connected());

  EXPECT_EQ(client.RemoteAddress(), u"127.0.0.1");
  EXPECT_EQ(client.RemotePort(), listener.Port);
  EXPECT_EQ(server.RemoteAddress(), u"127.0.0.1");
  // The two ends mirror each other: the client's system-chosen port is the server's remote port,
  // and an accepted socket keeps the listener's port as its local one.
  EXPECT_EQ(server.RemotePort(), client.LocalPort());
  EXPECT_EQ(server.LocalPort(), listener.Port);
  EXPECT_EQ(client.LocalAddress(), u"127.0.0.1");
  EXPECT_FALSE(client.LocalHost().empty());
  EXPECT_FALSE(server.RemoteHost().empty());  // loopback has a name

  // The stream's position says where the bytes come from and go to.
  auto out = StreamOf("..hello, server");
  // Skips the two dots: 13 bytes are sent from position 2, which leaves the position at 15.
  out->Position(int32_t{2});
  EXPECT_EQ(client.SendStream(*out, 13), 13);
  EXPECT_EQ(out->Position(), 15);
  EXPECT_EQ(ReceiveText(server, 13), "hello, server");

  auto reply = StreamOf("and back");
  EXPECT_EQ(server.SendStream(*reply, 8), 8);
  EXPECT_EQ(ReceiveText(client, 8), "and back");

  client.Close();
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.SocketHandle(), ZQB_INVALID_SOCKET);
  EXPECT_EQ(events.back(), TZQBSocketEvent::seDisconnect);
  // Closing also clears the stored address, so the wrapper answers again as in
  // ClosedWrapperAnswers.
  EXPECT_EQ(client.Addr().Port, 0);
}

TEST(SocketWrapper, PeerCloseGivesZeroFromReceive) {
  ConnectedPair pair;
  pair.Client.Close();
  TZQBMemoryStream stream(1);
  stream.SetCapacity(16);
  // Starting at 4 instead of 0 shows that a receive of nothing leaves the position where it was,
  // rather than resetting it.
  stream.Position(int32_t{4});
  // A peer's close makes the socket readable, so WaitForData says true although no byte will come.
  // Only the zero from the receive tells the two apart.
  ASSERT_TRUE(pair.Server->WaitForData(2000));
  EXPECT_EQ(pair.Server->ReceiveStream(stream, 8), 0);
  EXPECT_EQ(stream.Position(), 4);
  EXPECT_TRUE(pair.Server->Connected());  // a peer's close is no error
}

TEST(SocketWrapper, WaitForDataTimesOutWithoutData) {
  ConnectedPair pair;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(pair.Server->WaitForData(50));
  // The bound lies 10 ms under the 50 asked for, so coarse timers do not fail the test, while a
  // wait that returned at once would.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
  auto out = StreamOf("x");
  pair.Client.SendStream(*out, 1);
  EXPECT_TRUE(pair.Server->WaitForData(2000));
}

TEST(SocketWrapper, OpenTwiceAndListenWhenOpenFail) {
  ConnectedPair pair;
  try {
    pair.Client.Open(u"", u"127.0.0.1", u"", pair.Listen.Port, 1000, false);
    FAIL() << "second Open succeeded";
  } catch (const EZQBSocketException& e) {
    EXPECT_EQ(Message(e), "Socket already open");
  }
  try {
    // An empty address is valid for Listen, as the test of listening on all addresses shows, so
    // the refusal can only come from the wrapper being open.
    pair.Listen.Wrapper.Listen(u"", u"", u"", 0, false);
    FAIL() << "second Listen succeeded";
  } catch (const EZQBSocketException& e) {
    EXPECT_EQ(Message(e), "Cannot listen on an open socket");
  }
  // The refused second Open has not touched the existing connection.
  EXPECT_TRUE(pair.Client.Connected());
}

TEST(SocketWrapper, ListenWithoutAddressListensOnAllAddresses) {
  TZQBSocketWrapper listener;
  std::vector<TZQBSocketEvent> events;
  listener.SetOnSocketEvent(
      [&](TZQBBaseObject*, TZQBSocketWrapper*, TZQBSocketEvent Event) { events.push_back(Event); });
  listener.Listen(u"", u"", u"", 0, false);
  EXPECT_TRUE(listener.Connected());
  EXPECT_EQ(events, std::vector<TZQBSocketEvent>{TZQBSocketEvent::seListen});
  EXPECT_EQ(listener.LocalAddress(), u"0.0.0.0");
  TZQBSocketWrapper client;
  client.Open(u"", u"127.0.0.1", u"", static_cast<uint16_t>(listener.LocalPort()), 2000, false);
  EXPECT_TRUE(client.Connected());
}

TEST(SocketWrapper, ConnectRefusedFailsOnConnect) {
  uint16_t port = 0;
  {
    Listener gone;
    // The port number is copied out because the Listener, whose destruction closes the socket,
    // ends with this block.
    port = gone.Port;
  }  // nothing listens there any more
  TZQBSocketWrapper client;
  try {
    client.Open(u"", u"127.0.0.1", u"", port, 2000, false);
    FAIL() << "connect succeeded";
  } catch (const EZQBSocketException& e) {
    EXPECT_NE(Message(e).find("), on API 'connect'"), std::string::npos) << Message(e);
    // LastErrorCode still holds the cause after the failed connect has closed the wrapper, so it
    // can be asked from the catch block.
    EXPECT_EQ(Message(e), ApiErrorText(client.LastErrorCode(), "connect"));
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(client.SocketHandle(), ZQB_INVALID_SOCKET);
}

// A listener whose backlog is full and that never accepts drops further
// connection attempts, so a connect gets no answer and must time out.
TEST(SocketWrapper, ConnectTimesOutWhenNoAnswer) {
  Listener listener;
  // The wrapper's backlog is thousands deep; listen again with a backlog of
  // one, which fills after a connection or two.
  ASSERT_EQ(::listen(static_cast<int>(listener.Wrapper.SocketHandle()), 1), 0);
  // Holds the clients that did connect, so they stay open while later attempts meet the full
  // backlog.
  std::vector<std::unique_ptr<TZQBSocketWrapper>> waiting;
  bool timedOut = false;
  // Each attempt either connects and is kept or times out after 300 ms and ends the loop. The
  // limit of 20 keeps the test finite if the backlog never fills.
  for (int attempt = 0; attempt < 20 && !timedOut; ++attempt) {
    auto client = std::make_unique<TZQBSocketWrapper>();
    const auto start = std::chrono::steady_clock::now();
    try {
      client->Open(u"", u"127.0.0.1", u"", listener.Port, 300, false);
      waiting.push_back(std::move(client));
    } catch (const EZQBSocketException& e) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      // The wrapper's own 300 ms limit is reported under the system's time-out code, so callers
      // handle one kind of time-out error.
      const int code = zqbpl::SocketTimeoutErrorCode();
      EXPECT_EQ(Message(e), ApiErrorText(code, "connect"));
      EXPECT_NE(Message(e).find("Socket error: Connection timed out ("), std::string::npos);
      EXPECT_EQ(client->LastErrorCode(), code);
      EXPECT_FALSE(client->Connected());
      EXPECT_EQ(client->SocketHandle(), ZQB_INVALID_SOCKET);
      // A refused connect would fail almost at once; having waited this long shows that the limit
      // ended the attempt.
      EXPECT_GE(elapsed, 250ms);
      EXPECT_LT(elapsed, 10s);  // the system's own connect time-out is minutes
      timedOut = true;
    }
  }
  EXPECT_TRUE(timedOut);
  // At least one connect got through, so the listener was reachable and the time-out came from the
  // full backlog.
  EXPECT_GE(waiting.size(), static_cast<size_t>(1));
}

TEST(SocketWrapper, BlockedAcceptWakesWhenClosedFromAnotherThread) {
  Listener listener;
  std::promise<std::string> taskId;
  // The explicit async policy matters: a deferred task would not start until its result was asked
  // for, and the wait for its id below would never end.
  auto accepted = std::async(std::launch::async, [&] {
    taskId.set_value(CurrentTaskId());
    return listener.Wrapper.AcceptConnection();
  });
  // Waits until the other thread really sleeps, so that Disconnect meets an accept already blocked
  // and not one about to start.
  EXPECT_TRUE(WaitUntilSleeping(taskId.get_future().get()));
  listener.Wrapper.Disconnect();
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  // The woken accept reports the close as an invalid handle and not as an exception, which get
  // would rethrow here.
  EXPECT_EQ(accepted.get(), ZQB_INVALID_SOCKET);
  EXPECT_FALSE(listener.Wrapper.Connected());
  EXPECT_EQ(listener.Wrapper.SocketHandle(), ZQB_INVALID_SOCKET);
}

TEST(SocketWrapper, BlockedReceiveWakesWhenClosedFromAnotherThread) {
  // A plain receive and one with a long time-out.
  for (int32_t timeout : {-1, 600000}) {
    SCOPED_TRACE(timeout);
    ConnectedPair pair;
    std::promise<std::string> taskId;
    auto received = std::async(std::launch::async, [&]() -> int32_t {
      TZQBMemoryStream stream(1);
      stream.SetCapacity(64);
      taskId.set_value(CurrentTaskId());
      try {
        bool timedOut = false;
        const int32_t got = pair.Server->ReceiveStreamWithin(stream, 64, timeout, timedOut);
        // Each outcome gets its own number: -2 for a time-out, -1 for an exception, otherwise the
        // byte count. The 0 expected below thus means a plain end of the connection.
        return timedOut ? -2 : got;
      } catch (const EZQBSocketException&) {
        return -1;
      }
    });
    EXPECT_TRUE(WaitUntilSleeping(taskId.get_future().get()));
    // Disconnect runs on its own thread so that the bounded wait below can notice if it gets stuck
    // behind the blocked receive.
    auto closed = std::async(std::launch::async, [&] { pair.Server->Disconnect(); });
    ASSERT_EQ(closed.wait_for(60s), std::future_status::ready);
    ASSERT_EQ(received.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(received.get(), 0);
    EXPECT_FALSE(pair.Server->Connected());
    EXPECT_EQ(pair.Server->SocketHandle(), ZQB_INVALID_SOCKET);
    // The peer sees the close.
    ASSERT_TRUE(pair.Client.WaitForData(2000));
    TZQBMemoryStream stream(1);
    stream.SetCapacity(8);
    EXPECT_EQ(pair.Client.ReceiveStream(stream, 8), 0);
  }
}

// A blocked receive holds no lock of the wrapper: another thread sends on
// it and asks its addresses meanwhile, and the answer to that send ends the
// receive.
TEST(SocketWrapper, BlockedReceiveLeavesTheWrapperToOtherThreads) {
  ConnectedPair pair;
  std::promise<std::string> taskId;
  // Nothing is sent to the client before the reply further down, so this receive stays blocked
  // through the whole exchange.
  auto received = std::async(std::launch::async, [&]() -> std::string {
    TZQBMemoryStream stream(1);
    stream.SetCapacity(64);
    taskId.set_value(CurrentTaskId());
    bool timedOut = false;
    const int32_t got = pair.Client.ReceiveStreamWithin(stream, 64, 600000, timedOut);
    if (timedOut) return "timed out";
    return std::string(reinterpret_cast<const char*>(stream.Memory()), size_t(got));
  });
  EXPECT_TRUE(WaitUntilSleeping(taskId.get_future().get()));
  // The send and the address question run on a third thread. If the receive held a lock they need,
  // the 60 s wait below would run out.
  auto sent = std::async(std::launch::async, [&] {
    auto out = StreamOf("ping");
    const int32_t count = pair.Client.SendStream(*out, 4);
    return std::make_pair(count, Utf8(pair.Client.RemoteAddress()));
  });
  ASSERT_EQ(sent.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(sent.get(), std::make_pair(4, std::string("127.0.0.1")));
  EXPECT_EQ(ReceiveText(*pair.Server, 4), "ping");
  // These are the first bytes the client gets, and they end its receive long before the ten
  // minutes are over.
  auto reply = StreamOf("pong");
  ASSERT_EQ(pair.Server->SendStream(*reply, 4), 4);
  ASSERT_EQ(received.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(received.get(), "pong");
}

TEST(SocketWrapper, TimedReceiveTimesOutWithoutData) {
  ConnectedPair pair;
  TZQBMemoryStream stream(1);
  stream.SetCapacity(8);
  // With 0 the call only looks and returns at once, with 20 it waits briefly. Both return 0 bytes,
  // as a closed connection does, so the flag is what marks a time-out.
  for (int32_t timeout : {0, 20}) {
    bool timedOut = false;
    EXPECT_EQ(pair.Server->ReceiveStreamWithin(stream, 8, timeout, timedOut), 0) << timeout;
    EXPECT_TRUE(timedOut) << timeout;
  }
  EXPECT_TRUE(pair.Server->Connected());
  EXPECT_EQ(stream.Position(), 0);
}

// Sending to or receiving from a connection the peer reset fails; the
// wrapper reports the error to its handler and disconnects, and raises
// unless the handler cleared the code.
struct TransferFailureCase {
  bool Send;
  // The handler gets the error code by reference; setting it to 0 suppresses the exception.
  bool HandlerClears;
};

TEST(SocketWrapper, TransferFailureDisconnectsAndRaisesUnlessCleared) {
  const TransferFailureCase cases[] = {{true, false}, {true, true}, {false, false}, {false, true}};
  for (const TransferFailureCase& c : cases) {
    SCOPED_TRACE(std::string(c.Send ? "send" : "recv") + (c.HandlerClears ? ", cleared" : ""));
    ConnectedPair pair;
    // Unread data at the server's close makes it reset the connection.
    auto unread = StreamOf("unread");
    ASSERT_EQ(pair.Client.SendStream(*unread, 6), 6);
    // The bytes must have reached the server before it closes. Otherwise nothing would be unread
    // and the close would be an ordinary one.
    ASSERT_TRUE(pair.Server->WaitForData(2000));
    pair.Server->Close();
    // The reset makes the client's socket readable, so this wait lets it arrive before the
    // transfer is tried.
    ASSERT_TRUE(pair.Client.WaitForData(2000));

    std::vector<TZQBSocketError> errors;
    int32_t reported = 0;
    pair.Client.SetOnErrorEvent(
        [&](TZQBBaseObject*, TZQBSocketWrapper* Wrapper, TZQBSocketError Error, int32_t& ErrorCode) {
          EXPECT_EQ(Wrapper, &pair.Client);
          errors.push_back(Error);
          // Saved before the code may be cleared, so the later checks compare with the error as it
          // was reported.
          reported = ErrorCode;
          if (c.HandlerClears) ErrorCode = 0;
        });
    bool raised = false;
    // A start value that no successful transfer returns, so the 0 checked at the end must come
    // from the call itself.
    int32_t result = -2;
    // A send may still be taken before the reset is seen; a few tries.
    for (int attempt = 0; attempt < 50 && errors.empty() && !raised; ++attempt) {
      // A fresh stream for each try, because a send that was taken has moved the old one's
      // position to its end.
      auto data = StreamOf("more data");
      try {
        result = c.Send ? pair.Client.SendStream(*data, 9) : pair.Client.ReceiveStream(*data, 9);
      } catch (const EZQBSocketException& e) {
        raised = true;
        EXPECT_EQ(Message(e), ApiErrorText(reported, c.Send ? "send" : "recv"));
      }
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], c.Send ? TZQBSocketError::eeSend : TZQBSocketError::eeReceive);
    EXPECT_NE(reported, 0);
    // Clearing the code in the handler does not reach LastErrorCode, which keeps the reported
    // error in all four cases.
    EXPECT_EQ(pair.Client.LastErrorCode(), reported);
    EXPECT_EQ(raised, !c.HandlerClears);
    if (c.HandlerClears) {
      // With the exception suppressed, the return value 0 is what the caller sees of the failure.
      EXPECT_EQ(result, 0);
    }
    // The handler decides only about the exception; the disconnect happens either way.
    EXPECT_FALSE(pair.Client.Connected());
    EXPECT_EQ(pair.Client.SocketHandle(), ZQB_INVALID_SOCKET);
  }
}

// Names and services come from the system's databases (/etc/hosts and
// /etc/services), which a minimal system may lack.
TEST(SocketWrapper, NameLookup) {
  if (!std::filesystem::exists("/etc/hosts")) GTEST_SKIP() << "no hosts database";
  EXPECT_EQ(zqbpl::DottedAddress(TZQBSocketWrapper::LookupName(u"localhost")), "127.0.0.1");
}

TEST(SocketWrapper, ServiceLookup) {
  // An unknown name gives 0 with or without a services database, so this check can come before the
  // skip.
  EXPECT_EQ(TZQBSocketWrapper::LookupService(u"no-such-service-zqb"), 0);
  if (!std::filesystem::exists("/etc/services")) GTEST_SKIP() << "no services database";
  EXPECT_EQ(TZQBSocketWrapper::LookupService(u"http"), 80);
}

TEST(SocketWrapper, UnknownServiceGivesPortZero) {
  // The listener is up, so a connect to the given port would succeed. The failure therefore shows
  // that a service name takes precedence over the port, even when it is unknown.
  Listener listener;
  TZQBSocketWrapper client;
  // Port 0 from the unknown service, not the given port: the connect fails.
  EXPECT_THROW(client.Open(u"", u"127.0.0.1", u"no-such-service-zqb", listener.Port, 1000, false),
               EZQBSocketException);
  EXPECT_EQ(client.SocketHandle(), ZQB_INVALID_SOCKET);
}

TEST(ClientSocket, OpensClosesAndFollowsEvents) {
  Listener listener;
  TZQBClientSocket socket;
  EXPECT_EQ(socket.ConnectTimeout(), 15000);
  std::vector<std::string> fired;
  socket.SetOnConnecting([&](TZQBBaseObject* Sender, TZQBSocketWrapper* Wrapper) {
    // The events name the client socket as Sender, not its inner wrapper, which comes as the
    // second argument.
    EXPECT_EQ(Sender, &socket);
    EXPECT_EQ(Wrapper, &socket.SocketWrapper());
    fired.push_back("connecting");
  });
  socket.SetOnConnect([&](TZQBBaseObject*, TZQBSocketWrapper*) { fired.push_back("connect"); });
  socket.SetOnDisconnect([&](TZQBBaseObject*, TZQBSocketWrapper*) { fired.push_back("disconnect"); });

  socket.SetAddress(u"127.0.0.1");
  socket.SetPort(listener.Port);
  socket.SetConnectTimeout(2000);
  socket.Open();
  EXPECT_TRUE(socket.Opened());
  EXPECT_TRUE(socket.SocketWrapper().Connected());
  // Open without an argument leaves NoDelay off; Open(true) switches it on.
  EXPECT_FALSE(socket.SocketWrapper().NoDelaySet());
  EXPECT_EQ(fired, (std::vector<std::string>{"connecting", "connect"}));

  const char* const kOpenText = "Cannot perform this operation when the socket is open";
  // Takes any setter call and expects it to raise the same text, which shows that the five
  // properties share one rule while open.
  auto expectOpenError = [&](auto Setter) {
    try {
      Setter();
      ADD_FAILURE() << "setter succeeded while open";
    } catch (const EZQBSocketException& e) {
      EXPECT_EQ(Message(e), kOpenText);
    }
  };
  // The value must differ from the current one, since setting an equal value is accepted even
  // while open, as the address shows below.
  expectOpenError([&] { socket.SetPort(listener.Port + 1); });
  expectOpenError([&] { socket.SetConnectTimeout(1); });
  expectOpenError([&] { socket.SetHost(u"otherhost"); });
  expectOpenError([&] { socket.SetAddress(u"127.0.0.2"); });
  expectOpenError([&] { socket.SetService(u"http"); });
  socket.SetAddress(u"127.0.0.1");  // the same value: nothing happens
  EXPECT_EQ(socket.Address(), u"127.0.0.1");

  socket.SetOpened(true);  // already opened: nothing
  socket.Close();
  EXPECT_FALSE(socket.Opened());
  EXPECT_FALSE(socket.SocketWrapper().Connected());
  EXPECT_EQ(fired.back(), "disconnect");
  socket.SetPort(listener.Port + 1);  // closed again: allowed
  EXPECT_EQ(socket.Port(), listener.Port + 1);
}

// A host name set again in other case while open changes nothing; the name
// is the point here, so the connection goes by name.
TEST(ClientSocket, HostEqualIgnoringCaseIsNoChangeWhileOpen) {
  if (!std::filesystem::exists("/etc/hosts")) GTEST_SKIP() << "no hosts database";
  Listener listener;
  TZQBClientSocket socket;
  // Only the host is set and no address, so Open has to look the name up.
  socket.SetHost(u"localhost");
  socket.SetPort(listener.Port);
  socket.SetConnectTimeout(2000);
  socket.Open();
  ASSERT_TRUE(socket.Opened());
  EXPECT_NO_THROW(socket.SetHost(u"LOCALHOST"));
  // The accepted call has not stored the new spelling either; the first one stays.
  EXPECT_EQ(socket.Host(), u"localhost");
  EXPECT_THROW(socket.SetHost(u"otherhost"), EZQBSocketException);
  socket.Close();
}

TEST(ClientSocket, OpenWithoutAddressFailsAndStaysClosed) {
  TZQBClientSocket socket;
  socket.SetPort(1234);
  try {
    // Setting Opened goes the same way as Open, and a failure must not leave the property at true.
    socket.SetOpened(true);
    FAIL() << "open succeeded";
  } catch (const EZQBSocketException& e) {
    EXPECT_EQ(Message(e), "No socket address specified");
  }
  EXPECT_FALSE(socket.Opened());
  EXPECT_FALSE(socket.SocketWrapper().Connected());
}

TEST(ClientSocket, DestroyWhileOpenDisconnectsQuietly) {
  Listener listener;
  // Lives outside the inner block, so the handler could still write to it while the socket is
  // being destroyed.
  bool disconnected = false;
  {
    TZQBClientSocket socket;
    socket.SetAddress(u"127.0.0.1");
    socket.SetPort(listener.Port);
    socket.SetOnDisconnect([&](TZQBBaseObject*, TZQBSocketWrapper*) { disconnected = true; });
    socket.Open(true);
    EXPECT_TRUE(socket.SocketWrapper().NoDelaySet());
  }
  EXPECT_FALSE(disconnected);  // no events while dying
  // The server side sees the connection end.
  const intptr_t accepted = listener.Wrapper.AcceptConnection();
  ASSERT_NE(accepted, ZQB_INVALID_SOCKET);
  TZQBSocketWrapper server(accepted);
  ASSERT_TRUE(server.WaitForData(2000));
  TZQBMemoryStream stream(1);
  stream.SetCapacity(8);
  // Zero bytes after a successful wait is the ordinary end of a connection, so destroying the
  // socket closed it without a reset.
  EXPECT_EQ(server.ReceiveStream(stream, 8), 0);
}

}  // namespace

}  // namespace zqbsocket_test
