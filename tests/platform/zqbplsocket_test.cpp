// The socket stand-in: address texts, and that Close wakes a
// thread blocked in the socket before the descriptor goes away.
#include "platform/zqbplsocket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/support/zqbthreadwait.h"

namespace {

using namespace std::chrono_literals;

TEST(PlSocket, AddressTexts) {
  struct Case {
    const char* Text;
    const char* Dotted;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"10.1.2.3", "10.1.2.3"},
      {"not an address", "255.255.255.255"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zqbpl::DottedAddress(zqbpl::ParseDottedAddress(c.Text)), c.Dotted) << c.Text;
  }
  EXPECT_EQ(zqbpl::HostToNetShort(0x1234), zqbpl::NetToHostShort(0x1234));
  EXPECT_EQ(zqbpl::NetToHostShort(zqbpl::HostToNetShort(5000)), 5000);
}

TEST(PlSocket, CallsWithoutSocketFail) {
  zqbpl::TPlSocket socket;
  EXPECT_FALSE(socket.IsOpen());
  EXPECT_EQ(socket.Handle(), zqbpl::PL_INVALID_SOCKET);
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
  auto accepted = std::async(std::launch::async, [&] {
    acceptTask.set_value(zqbtest::CurrentTaskId());
    int error = 0;
    return socket.Accept(error);  // blocks until Close shuts the socket down
  });
  // The close comes once the accept is blocked.
  EXPECT_TRUE(zqbtest::WaitUntilSleeping(acceptTask.get_future().get()));
  auto closed = std::async(std::launch::async, [&] { return socket.Close(); });
  ASSERT_EQ(closed.wait_for(5s), std::future_status::ready);
  ASSERT_EQ(accepted.wait_for(5s), std::future_status::ready);
  EXPECT_EQ(closed.get(), 0);
  EXPECT_EQ(accepted.get(), zqbpl::PL_INVALID_SOCKET);
  EXPECT_FALSE(socket.IsOpen());
}

}  // namespace
