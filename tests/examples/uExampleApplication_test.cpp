// What examples/application.sql gives the example host to show: every
// business object's icon is a picture of the framework's image list (the
// list the record windows' menus, the trees and the page tabs draw them
// from), never a position that list leaves to a plain square. The script
// runs on a fresh folder through the example program, as the README runs
// it, and the BusinessObjects rows are read back through it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/views/uImageResourcesLogic.h"
#include "tests/support/zqbchildprocess.h"

namespace exampleapplication_test {

namespace {

#if defined(ZQB_RUNSQL_PROGRAM) && defined(ZQB_EXAMPLES_DIR)

// Runs the example program with aArgs to its end (at most aSeconds, then
// it is killed); its output in Out; true when it ended with status 0.
bool RunExample(const std::vector<std::string>& aArgs, std::string& Out, int aSeconds) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  const pid_t pid = zqbtest::SpawnProgram(ZQB_RUNSQL_PROGRAM, aArgs, fds[1]);
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(aSeconds);
  char buffer[4096];
  bool open = pid > 0;
  while (open && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (poll(&p, 1, 200) <= 0) continue;
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0)
      open = false;
    else
      Out.append(buffer, size_t(n));
  }
  close(fds[0]);
  if (pid <= 0) return false;
  if (open) kill(-pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  return !open && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class ExampleApplication : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zqbexampleapp.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    FDir = dir;
    std::ofstream(FDir + "/admin.pw") << "example admin pw\n";
    chmod((FDir + "/admin.pw").c_str(), 0600);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(FDir, ignored);
  }
  std::string FDir;
};

TEST_F(ExampleApplication, EveryBusinessObjectIconIsAPictureOfTheFrameworkList) {
  const std::string examples = ZQB_EXAMPLES_DIR, folder = FDir + "/db", password = FDir + "/admin.pw";
  std::string out;
  ASSERT_TRUE(RunExample({"--database", "SystemDB", "--password-file", password, folder, examples + "/systemdb.sql"},
                         out, 120))
      << out;
  ASSERT_TRUE(RunExample({"--password-file", password, folder, examples + "/application.sql"}, out, 120)) << out;
  std::ofstream(FDir + "/icons.sql") << "SELECT Name, Icon FROM BusinessObjects ORDER BY Name;\n";
  out.clear();
  ASSERT_TRUE(RunExample({"--password-file", password, folder, FDir + "/icons.sql"}, out, 60)) << out;
  // The rows between the header "Name | Icon" and the count.
  const size_t header = out.find("Name | Icon\n");
  ASSERT_NE(header, std::string::npos) << out;
  std::istringstream rows(out.substr(header + 12));
  std::vector<std::string> seen;
  for (std::string line; std::getline(rows, line) && line.rfind("(", 0) != 0;) {
    const size_t bar = line.find(" | ");
    ASSERT_NE(bar, std::string::npos) << line;
    const std::string name = line.substr(0, bar);
    const int icon = std::atoi(line.c_str() + bar + 3);
    seen.push_back(name);
    EXPECT_NE(ImagePictureOf(TImageListKind::Framework, icon), nullptr)
        << "the business object " << name << " has the icon " << icon
        << ", a plain square of the framework's image list";
  }
  // The shop's objects and the framework's own are all there.
  for (const char* name : {"Customers", "Orders", "People", "Status", "Comments", "BusinessObjects"})
    EXPECT_NE(std::find(seen.begin(), seen.end(), name), seen.end()) << name << "\n" << out;
}

#endif

}  // namespace

}  // namespace exampleapplication_test
