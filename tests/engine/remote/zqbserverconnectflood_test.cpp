// Logins while a flood of connections that never log in runs: eight threads
// open connect-only sockets from four other loopback addresses as fast as
// they can, and clients that log in late, but within the login time-out,
// are still served, their login answered within 2 s. The flood's own
// connections give way to each other, oldest first and from the address
// that holds the most.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/remote/zqbremoteworld.h"
#include "tests/support/zqbthreadwait.h"

namespace zqbremotetest {
namespace {

using FloodClock = std::chrono::steady_clock;

// Threads that open TCP connections to Port from 127.0.0.2 .. 127.0.0.5 and
// send nothing, each keeping its newest Kept sockets open, until stopped
// (at most MaxSeconds).
class TConnectFlood {
 public:
  TConnectFlood(int Port, int Threads, int Kept, int MaxSeconds) {
    const auto deadline = FloodClock::now() + std::chrono::seconds(MaxSeconds);
    for (int t = 0; t < Threads; ++t)
      FThreads.emplace_back([this, Port, t, Kept, deadline] {
        std::deque<int> open;
        const std::string source = "127.0.0." + std::to_string(2 + t % 4);
        while (!FStop.load() && FloodClock::now() < deadline) {
          const int fd = socket(AF_INET, SOCK_STREAM, 0);
          if (fd < 0) break;
          sockaddr_in from{};
          from.sin_family = AF_INET;
          inet_pton(AF_INET, source.c_str(), &from.sin_addr);
          sockaddr_in to{};
          to.sin_family = AF_INET;
          to.sin_port = htons(uint16_t(Port));
          inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
          if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
              connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
          }
          ++FOpened;
          open.push_back(fd);
          if (int(open.size()) > Kept) {
            close(open.front());
            open.pop_front();
          }
        }
        for (int fd : open) close(fd);
      });
  }
  ~TConnectFlood() { Stop(); }
  void Stop() {
    FStop = true;
    for (auto& t : FThreads)
      if (t.joinable()) t.join();
  }
  int64_t Opened() const { return FOpened.load(); }

 private:
  std::atomic<bool> FStop{false};
  std::atomic<int64_t> FOpened{0};
  std::vector<std::thread> FThreads;
};

class ServerConnectFlood : public TRemoteTest {};

TEST_F(ServerConnectFlood, ClientsLoggingInLateWithinTheTimeOutAreServedWhileTheFloodRuns) {
  // Every delay between the connect reply and the login frame is within the
  // login time-out, also on a machine so loaded that the flood takes many
  // seconds to get under way (the clients connected before it wait that
  // long too); each client is connected before the flood starts or while it
  // runs.
  StartTestServer({"--login-timeout", "60"});
  struct TCase {
    int DelayMs;
    bool ConnectDuringFlood;
  };
  const std::vector<TCase> cases = {{100, false}, {500, false}, {2000, false}, {6000, false},
                                    {100, true},  {1000, true}, {3000, true}};
  std::vector<std::unique_ptr<TRawClient>> clients(cases.size());
  auto connect = [&](size_t I) {
    clients[I] = std::make_unique<TRawClient>(Port);
    clients[I]->Capabilities = ZQB_CAPABILITIES;
    try {
      return clients[I]->Connect() > 0;
    } catch (const EZQBBaseException&) {
      return false;
    }
  };
  for (size_t i = 0; i < cases.size(); ++i)
    if (!cases[i].ConnectDuringFlood) EXPECT_TRUE(connect(i)) << i;
  const auto start = FloodClock::now();
  TConnectFlood flood(Port, 8, 8, 30);
  // The flood is under way before the late ones connect.
  EXPECT_TRUE(zqbtest::WaitUntil([&] { return flood.Opened() >= 200; }, 20000)) << flood.Opened();
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].ConnectDuringFlood) EXPECT_TRUE(connect(i)) << i;
  const auto connected = FloodClock::now();
  std::vector<std::thread> logins;
  std::vector<int32_t> codes(cases.size(), -2);
  std::vector<int64_t> tookMs(cases.size(), -1);
  for (size_t i = 0; i < cases.size(); ++i)
    logins.emplace_back([&, i] {
      if (!clients[i]) return;
      std::this_thread::sleep_until((cases[i].ConnectDuringFlood ? connected : start) +
                                    std::chrono::milliseconds(cases[i].DelayMs));
      const auto sent = FloodClock::now();
      try {
        codes[i] = clients[i]->Login(u"Administrator", kAdminPassword);
      } catch (const EZQBBaseException&) {
        codes[i] = -1;  // the connection was gone
      }
      tookMs[i] = std::chrono::duration_cast<std::chrono::milliseconds>(FloodClock::now() - sent).count();
    });
  for (auto& t : logins) t.join();
  const int64_t opened = flood.Opened();
  flood.Stop();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "login " << cases[i].DelayMs << " ms late, connected "
                                      << (cases[i].ConnectDuringFlood ? "during" : "before") << " the flood");
    EXPECT_EQ(codes[i], 0);
    EXPECT_GE(tookMs[i], 0);
    EXPECT_LT(tookMs[i], 2000);
    // And it serves as a logged-in connection does.
    if (codes[i] == 0) EXPECT_EQ(clients[i]->Request(ZQB_REQ_SERVER_NAME), 0);
  }
  // The flood ran as an attacker's would: hundreds of connections a second.
  EXPECT_GT(opened, 1000);
}

}  // namespace
}  // namespace zqbremotetest
