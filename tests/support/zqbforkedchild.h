// A forked child process owned by a test. The child runs a body and exits
// with its result; a pipe each way carries one-byte handshakes. Every wait
// on the child is bounded, and the destructor kills and reaps a child that
// is still running, so a failed assertion or a hung child never leaves a
// process behind nor keeps the test from ending; the child also dies with
// the thread that forked it (see zqbchildprocess.h).
#pragma once

#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "tests/support/zqbchildprocess.h"

namespace zqbtest {

// Upper bound of every wait on a child, in milliseconds.
constexpr int kChildWait = 30000;

class TForkedChild {
 public:
  // Exit code of a child whose body raised.
  static constexpr int kRaised = 99;

  TForkedChild() = default;
  // Forks at once; see Start.
  explicit TForkedChild(const std::function<int()>& Body) { Start(Body); }
  ~TForkedChild() {
    Kill();
    CloseAll();
  }
  TForkedChild(const TForkedChild&) = delete;
  TForkedChild& operator=(const TForkedChild&) = delete;

  // Forks a child that runs Body; Body's result is its exit code (kRaised
  // when it raised). The child never returns into the test runner. False
  // when no child could be made.
  bool Start(const std::function<int()>& Body) {
    if (FPid > 0) return false;
    // The pipes of an earlier child go: its unread bytes are not this one's.
    CloseAll();
    int up[2], down[2];
    if (pipe(up) != 0) return false;
    if (pipe(down) != 0) {
      close(up[0]);
      close(up[1]);
      return false;
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      // Dies with the test: a test that aborts never leaves it running.
      BindChildToParent(parent);
      close(up[0]);
      close(down[1]);
      FUp = up[1];
      FDown = down[0];
      int result = kRaised;
      try {
        result = Body();
      } catch (...) {
      }
      _exit(result);
    }
    // The parent keeps only its own ends: a child that dies unannounced
    // ends the parent's read at once.
    close(up[1]);
    close(down[0]);
    if (pid < 0) {
      close(up[0]);
      close(down[1]);
      return false;
    }
    FPid = pid;
    FUp = up[0];
    FDown = down[1];
    return true;
  }

  bool Started() const { return FPid > 0; }
  pid_t Pid() const { return FPid; }

  // In the child: sends one byte to the parent.
  bool Report(char Byte) { return write(FUp, &Byte, 1) == 1; }
  // In the child: waits for the parent's byte; 0 when the parent closed its
  // end (it ended or gave up).
  char Listen() {
    char byte = 0;
    for (;;) {
      const ssize_t got = read(FDown, &byte, 1);
      if (got == 1) return byte;
      if (got == 0 || errno != EINTR) return 0;
    }
  }
  // In the child: closes every descriptor inherited from the parent but the
  // standard streams and its own pipe ends, so that the child is a second
  // process of its own: none of the parent's open files, nor their locks.
  void CloseInheritedFiles() {
    std::vector<int> open;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
      open.push_back(std::atoi(entry.path().filename().c_str()));
    }
    for (int fd : open) {
      if (fd > 2 && fd != FUp && fd != FDown) close(fd);
    }
  }

  // In the child: waits until it is killed or the parent ends.
  void Hold() {
    while (Listen() != 0) {
    }
    _exit(0);
  }

  // In the parent: the child's next byte, within TimeoutMs; 0 when it ended
  // or stayed silent. The bytes a child sent before it ended stay readable
  // after Kill or Wait reaped it; then 0 once they are read (the pipe's
  // writer is gone, so that read never waits).
  char Answer(int TimeoutMs = kChildWait) {
    if (FUp < 0) return 0;
    pollfd fd{FUp, POLLIN, 0};
    if (poll(&fd, 1, TimeoutMs) != 1) return 0;
    char byte = 0;
    return read(FUp, &byte, 1) == 1 ? byte : 0;
  }
  // In the parent: sends one byte to the child.
  bool Tell(char Byte) {
    if (FPid <= 0) return false;
    const auto old = std::signal(SIGPIPE, SIG_IGN);  // a gone child fails the write
    const bool sent = write(FDown, &Byte, 1) == 1;
    std::signal(SIGPIPE, old);
    return sent;
  }

  // In the parent: waits up to TimeoutMs for the child to end by itself; its
  // exit code, or -1 when it died of a signal or had to be killed at the
  // time-out.
  int Wait(int TimeoutMs = kChildWait) {
    if (FPid <= 0) return -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(FPid, &status, WNOHANG);
      if (done == FPid) break;
      if (done < 0 && errno != EINTR) {
        FPid = 0;
        return -1;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        Kill();
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    Reaped();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // In the parent: kill -9 and reap; true when it died of the signal.
  bool Kill() {
    if (FPid <= 0) return false;
    kill(FPid, SIGKILL);
    int status = 0;
    pid_t done;
    do {
      done = waitpid(FPid, &status, 0);
    } while (done < 0 && errno == EINTR);
    Reaped();
    return done > 0 && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

 private:
  // A child killed before its scratch folders' destructors ran leaves them
  // in the temporary folder ("zqblock_<its pid>_..."); they go with it.
  void Reaped() {
    const std::string prefix = "zqblock_" + std::to_string(FPid) + "_";
    FPid = 0;
    std::error_code ec;
    std::vector<std::filesystem::path> leftovers;
    for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(ec), ec))
      if (entry.path().filename().string().compare(0, prefix.size(), prefix) == 0) leftovers.push_back(entry.path());
    for (const auto& path : leftovers) std::filesystem::remove_all(path, ec);
  }

  void CloseAll() {
    if (FUp >= 0) close(FUp);
    if (FDown >= 0) close(FDown);
    FUp = FDown = -1;
  }

  pid_t FPid = 0;
  int FUp = -1;    // child writes, parent reads
  int FDown = -1;  // parent writes, child reads
};

}  // namespace zqbtest
