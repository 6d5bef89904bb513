// Bounded waits for tests that read what another thread changes: a polled
// condition, and a handshake for tests that must see another thread blocked
// before they act (the thread publishes its task id; the test waits until
// the kernel reports that task sleeping, i.e. parked in the wait under
// test). Linux only: reads /proc/self/task/<id>/stat.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

namespace zqbtest {

// Upper bound of the waits below, in milliseconds: far beyond what a passing
// test needs even on a loaded machine, where the threads waited for may run at
// a lower priority; it only matters when the test fails.
constexpr int kThreadWait = 30000;

// Polls Condition until it holds or TimeoutMs passed; a bounded wait for
// counts and flags that other threads change.
inline bool WaitUntil(const std::function<bool()>& Condition, int TimeoutMs = kThreadWait) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The calling thread's task id, as named under /proc/self/task.
inline std::string CurrentTaskId() {
  return std::filesystem::read_symlink("/proc/thread-self").filename().string();
}

// True once the task TaskId sleeps in the kernel, within TimeoutMs.
inline bool WaitUntilSleeping(const std::string& TaskId, int TimeoutMs = kThreadWait) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/self/task/" + TaskId + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S')
      return true;
    std::this_thread::yield();
  }
  return false;
}

}  // namespace zqbtest
