// Test support of the file and process tests of the platform layer and the
// engine: a fixture with a scratch folder of its own, forked child processes
// and what the process has loaded.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

// A fresh folder /tmp/<Prefix>XXXXXX for every test, removed afterwards with
// all it holds (also when a test took away the owner's rights on it).
class TScratchFolderTest : public ::testing::Test {
 protected:
  explicit TScratchFolderTest(std::string Prefix) : FPrefix(std::move(Prefix)) {}

  void SetUp() override {
    std::string pattern = "/tmp/" + FPrefix + "XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(FDir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FDir, ec);
  }
  std::string Path(const std::string& Leaf) const { return FDir + "/" + Leaf; }
  void WriteText(const std::string& Leaf, const std::string& Text) const {
    std::ofstream(Path(Leaf), std::ios::binary) << Text;
  }
  std::string ReadText(const std::string& Leaf) const {
    std::ifstream in(Path(Leaf), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  std::string FDir;

 private:
  std::string FPrefix;
};

// Runs Child in a forked process; its exit code is the result (0 = pass, 99
// when Child raised, -1 when the child died).
inline int RunChild(const std::function<int()>& Child) {
  const pid_t pid = fork();
  if (pid == 0) {
    // The child never returns into the test runner, also when Child raises.
    int result = 99;
    try {
      result = Child();
    } catch (...) {
    }
    _exit(result);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Starts a child that runs Hold (true: it now holds what the test needs,
// a lock for instance), tells the parent through a pipe and waits to be
// killed. The child's pid, or -1 when it could not hold (it is then gone).
inline pid_t StartHoldingChild(const std::function<bool()>& Hold) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t pid = fork();
  if (pid < 0) {
    close(ready[0]);
    close(ready[1]);
    return -1;
  }
  if (pid == 0) {
    char answer = 'n';
    try {
      answer = Hold() ? 'y' : 'n';
    } catch (...) {
    }
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);  // a child that dies unannounced ends the read
  char answer = 0;
  const ssize_t got = read(ready[0], &answer, 1);
  close(ready[0]);
  if (got != 1 || answer != 'y') {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return pid;
}

// Absolute file name of the C library this process has loaded (empty when
// the process map does not show one).
inline std::string LoadedLibcPath() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    const size_t slash = line.find('/');
    if (slash == std::string::npos) continue;
    const std::string path = line.substr(slash);
    if (std::filesystem::path(path).filename().string().rfind("libc.so", 0) == 0) return path;
  }
  return std::string();
}
