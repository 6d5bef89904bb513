// The socket stand-in: address texts, that Close wakes a thread blocked in
// the socket before the descriptor goes away, and receives with a time-out.
#include "platform/zqbplsocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>

#include "tests/support/zqbthreadwait.h"

namespace zqbplsocket_test {

namespace {

using namespace std::chrono_literals;

TEST(PlSocket, AddressTexts) {
  struct Case {
    const char* Text;
    const char* Dotted;
  };
  // The short form 127.1 lets its last part fill the three remaining bytes, so it prints as
  // 127.0.0.1. Text that is no address parses to all ones, which prints as 255.255.255.255.
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},
      {"not an address", "255.255.255.255"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zqbpl::DottedAddress(zqbpl::ParseDottedAddress(c.Text)), c.Dotted) << c.Text;
  }
  // Both directions are the same byte swap on a little-endian machine (0x1234 gives 0x3412) and no
  // change on a big-endian one, so they must agree.
  EXPECT_EQ(zqbpl::HostToNetShort(0x1234), zqbpl::NetToHostShort(0x1234));
  EXPECT_EQ(zqbpl::NetToHostShort(zqbpl::HostToNetShort(5000)), 5000);
}

TEST(PlSocket, CallsWithoutSocketFail) {
  zqbpl::TPlSocket socket;
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.Handle(), zqbpl::PL_INVALID_SOCKET);
  // Starts at -1 so that the 0 checked below proves the failing Send wrote it.
  int done = -1;
  char buffer[4] = {};
  EXPECT_NE(socket.Send(buffer, 4, done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_FALSE(socket.WaitReadable(0));
  EXPECT_EQ(socket.Close(), 0);
  ASSERT_EQ(socket.CreateStream(), 0);
  EXPECT_NE(socket.CreateStream(), 0);  // one socket at a time
  EXPECT_EQ(socket.Close(), 0);
  EXPECT_FALSE(socket.IsOpen());
}

TEST(PlSocket, CloseWakesBlockedWait) {
  zqbpl::TPlSocket socket;
  ASSERT_EQ(socket.CreateStream(), 0);
  zqbpl::TPlSocketAddress addr;
  addr.Address = zqbpl::ParseDottedAddress("127.0.0.1");
  ASSERT_EQ(socket.Bind(addr), 0);
  ASSERT_EQ(socket.Listen(5), 0);
  std::promise<std::string> acceptTask;
  // The future of std::async joins its thread when destroyed. It is declared after the socket and
  // the promise, so both outlive the thread that uses them by reference.
  auto accepted = std::async(std::launch::async, [&] {
    // The id has to be handed over before Accept, which does not return until the socket is
    // closed.
    acceptTask.set_value(zqbtest::CurrentTaskId());
    int error = 0;
    return socket.Accept(error);  // blocks until Close shuts the socket down
  });
  // The close comes once the accept is blocked.
  EXPECT_TRUE(zqbtest::WaitUntilSleeping(acceptTask.get_future().get()));
  // Close runs on its own thread so that the waits below can put a limit on it as well as on the
  // accept.
  auto closed = std::async(std::launch::async, [&] { return socket.Close(); });
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(closed.get(), 0);
  EXPECT_EQ(accepted.get(), zqbpl::PL_INVALID_SOCKET);
  EXPECT_FALSE(socket.IsOpen());
}

// A connected loopback pair of platform sockets.
struct PlSocketPair {
  zqbpl::TPlSocket Listener;
  zqbpl::TPlSocket Client;
  // Filled last, since it is built around the handle that Accept returns.
  std::unique_ptr<zqbpl::TPlSocket> Server;
  // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed step is recorded and
  // the set-up goes on.
  PlSocketPair() {
    EXPECT_EQ(Listener.CreateStream(), 0);
    zqbpl::TPlSocketAddress addr;
    addr.Address = zqbpl::ParseDottedAddress("127.0.0.1");
    EXPECT_EQ(Listener.Bind(addr), 0);
    EXPECT_EQ(Listener.Listen(5), 0);
    // Overwrites addr with the name the listener was really bound to, which is what the client
    // must connect to.
    EXPECT_EQ(Listener.LocalName(addr), 0);
    EXPECT_EQ(Client.CreateStream(), 0);
    EXPECT_EQ(Client.StartConnect(addr), 0);
    int error = 0;
    // The kernel completes the connection from the listen queue, so one thread can wait here first
    // and accept afterwards.
    EXPECT_EQ(Client.WaitConnected(5000, error), zqbpl::TPlSocket::TConnectWait::Connected);
    Server = std::make_unique<zqbpl::TPlSocket>(Listener.Accept(error));
  }
  void ClientSends(const char* Text) {
    int done = 0;
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_EQ(Client.Send(Text, int(std::strlen(Text)), done), 0);
    ASSERT_EQ(done, int(std::strlen(Text)));
  }
};

TEST(PlSocket, ReceiveWithinTakesWhatCameOrTimesOut) {
  PlSocketPair pair;
  char buffer[16] = {};
  int done = -1;
  bool timedOut = false;
  // Nothing there: no wait at all, then a short wait, both time out.
  for (int timeout : {0, -5, 30}) {
    SCOPED_TRACE(timeout);
    // A time-out is not an error: the result stays 0 and timedOut tells it apart from an end of
    // the stream, which also gives 0 bytes.
    EXPECT_EQ(pair.Server->ReceiveWithin(buffer, 16, timeout, done, timedOut), 0);
    EXPECT_TRUE(timedOut);
    EXPECT_EQ(done, 0);
  }
  // Data already there comes whatever the time-out.
  for (int timeout : {0, 30, 60000}) {
    SCOPED_TRACE(timeout);
    // Each round's receive empties the stream, so exactly 3 bytes must come again in the next one.
    pair.ClientSends("abc");
    EXPECT_EQ(pair.Server->ReceiveWithin(buffer, 16, timeout, done, timedOut), 0);
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(done, 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
  }
  // The peer closed: no time-out, 0 bytes.
  EXPECT_EQ(pair.Client.Close(), 0);
  // The long time-out shows that the 0 bytes come from the close and not from waiting.
  EXPECT_EQ(pair.Server->ReceiveWithin(buffer, 16, 60000, done, timedOut), 0);
  EXPECT_FALSE(timedOut);
  EXPECT_EQ(done, 0);
}

TEST(PlSocket, PlainReceiveStillWaitsAfterATimedOne) {
  PlSocketPair pair;
  char buffer[16] = {};
  int done = 0;
  bool timedOut = false;
  ASSERT_EQ(pair.Server->ReceiveWithin(buffer, 16, 1, done, timedOut), 0);
  ASSERT_TRUE(timedOut);
  // The socket keeps its 1 ms receive time-out; a plain receive waits on
  // through it until the bytes come.
  std::promise<std::string> task;
  auto received = std::async(std::launch::async, [&] {
    task.set_value(zqbtest::CurrentTaskId());
    int got = 0;
    const int error = pair.Server->Receive(buffer, 16, got);
    // Packs both results into one number: the byte count on success, the negated error otherwise.
    return error == 0 ? got : -error;
  });
  EXPECT_TRUE(zqbtest::WaitUntilSleeping(task.get_future().get()));
  // Sent only after the receiver was seen asleep, so the bytes arrive during its wait and not
  // before it.
  pair.ClientSends("late");
  ASSERT_EQ(received.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(received.get(), 4);
  // The buffer was filled by the other thread; get() above makes it safe to read here.
  EXPECT_EQ(std::string(buffer, 4), "late");
}

TEST(PlSocket, CloseAndWakeEndABlockedTimedReceive) {
  for (bool close : {true, false}) {
    SCOPED_TRACE(close ? "Close" : "WakeBlocked");
    PlSocketPair pair;
    std::promise<std::string> task;
    auto received = std::async(std::launch::async, [&] {
      task.set_value(zqbtest::CurrentTaskId());
      char buffer[16] = {};
      int done = -1;
      bool timedOut = true;
      // Ten minutes, far beyond the 60 s limit below, so a return in time can only come from the
      // wake.
      const int error = pair.Server->ReceiveWithin(buffer, 16, 600000, done, timedOut);
      // Both start values would give -1, so 0 means the call itself reported no time-out and no
      // bytes.
      return error == 0 && !timedOut ? done : -1;
    });
    EXPECT_TRUE(zqbtest::WaitUntilSleeping(task.get_future().get()));
    if (close) {
      EXPECT_EQ(pair.Server->Close(), 0);
    } else {
      pair.Server->WakeBlocked();
    }
    ASSERT_EQ(received.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(received.get(), 0);  // woken as by an end of the stream
    if (!close) {
      // EndWake follows once the blocked receive has returned, and the socket still has to be
      // closed after it.
      pair.Server->EndWake();
      EXPECT_EQ(pair.Server->Close(), 0);
    }
    EXPECT_FALSE(pair.Server->IsOpen());
  }
}

}  // namespace

}  // namespace zqbplsocket_test
