// Test support of the file and process tests of the platform layer and the
// engine: a fixture with a scratch folder of its own, forked child processes
// and what the process has loaded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/zqbforkedchild.h"
#include "tests/support/zqbreadfile.h"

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
    return zqbtest::ReadFileText(Path(Leaf));
  }

  std::string FDir;

 private:
  std::string FPrefix;
};

// Runs Child in a forked process; its exit code is the result (0 = pass, 99
// when Child raised, -1 when the child died or had to be killed after the
// bounded wait).
inline int RunChild(const std::function<int()>& Child) {
  zqbtest::TForkedChild child(Child);
  return child.Wait();
}

// Starts a child that runs Hold (true: it now holds what the test needs,
// a lock for instance), tells the parent and waits to be killed. The child is
// killed with its handle at the latest; it is not Started() when it could not
// hold (it is then gone).
inline std::unique_ptr<zqbtest::TForkedChild> StartHoldingChild(const std::function<bool()>& Hold) {
  auto child = std::make_unique<zqbtest::TForkedChild>();
  zqbtest::TForkedChild* self = child.get();
  child->Start([&Hold, self] {
    self->Report(Hold() ? 'y' : 'n');
    self->Hold();
    return 0;
  });
  if (child->Answer() != 'y') child->Kill();
  return child;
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
