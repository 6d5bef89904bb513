// A free TCP port of 127.0.0.1 for a server a test starts (FreePort), and
// whether a port can be bound right now (PortBindable).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

namespace zqbtest {

// True when Port of 127.0.0.1 can be bound right now.
inline bool PortBindable(int Port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(uint16_t(Port));
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

// A port nobody listens on right now, for a server a test starts. It lies
// below the range the kernel gives the local ends of outgoing connections
// (/proc/sys/net/ipv4/ip_local_port_range, 32768 and up by default): a port
// of that range could be taken by any client's connection between this
// choice and the server's bind. Each process starts at a place of its own
// in the range and goes on from there. Without such room below the
// kernel's range, the kernel's own choice.
inline int FreePort() {
  int first = 32768;
  if (std::FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int low = 0, high = 0;
    if (std::fscanf(range, "%d %d", &low, &high) == 2 && low > 0) first = low;
    std::fclose(range);
  }
  constexpr int kLowest = 20000;
  const int span = first - kLowest;
  if (span >= 1000) {
    static std::atomic<int> next{int((uint32_t(getpid()) * 7919u) % uint32_t(span))};
    for (int tries = 0; tries < span; ++tries) {
      const int port = kLowest + int(uint32_t(next.fetch_add(1)) % uint32_t(span));
      if (PortBindable(port)) return port;
    }
  }
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

}  // namespace zqbtest
