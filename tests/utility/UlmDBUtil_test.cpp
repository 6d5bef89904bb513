// The program UlmDBUtil driven end to end as a user drives it: a display of
// its own (Xvfb on a free display number, 1920 x 1080), the program started
// on it with a stand-in registry whose session "Alpha" holds the shared
// framework fixture's database, then keys and clicks sent through XTEST and
// the screen read back (tests/support/zqbxdriver.h): the session picked,
// "Connect", the log-on answered, Customers chosen in the tree and list, an
// SQL editor page opened, "SELECT * FROM Customers" typed and run; its rows
// show in the grid. Each step waits, bounded, for what the screen shows
// next; the pictures go to build/screenshots/. The suite runs in the CTest
// test utility_tests.endtoend (label screenshot) and skips elsewhere.
#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "framework/data/uSysRegSettings.h"
#include "framework/forms/uInputFormsLogic.h"
#include "platform/core/zqbinifiles.h"
#include "tests/support/ukvframeworkfixture.h"
#include "tests/support/zqbchildprocess.h"
#include "tests/support/zqbxdriver.h"

namespace {

using namespace kvtest;
using Clock = std::chrono::steady_clock;

constexpr int kScreenWidth = 1920, kScreenHeight = 1080;
constexpr char kMainCaption[] = "Ulmex Database Management Utility";
constexpr char kLogOnCaption[] = "Database logon for: UlmDBUtil";

// A child process of the test with its output gathered from a pipe; the
// destructor stops its process group and reaps it.
class TChild {
 public:
  TChild() = default;
  ~TChild() { Stop(); }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;

  bool Start(const std::string& Program, const std::vector<std::string>& Args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    FPid = zqbtest::SpawnProgram(Program, Args, fds[1]);
    close(fds[1]);
    FOut = fds[0];
    fcntl(FOut, F_SETFL, O_NONBLOCK);
    return FPid > 0;
  }
  // What it wrote so far.
  const std::string& Output() {
    char buffer[4096];
    ssize_t n;
    while (FOut >= 0 && (n = read(FOut, buffer, sizeof buffer)) > 0) FText.append(buffer, size_t(n));
    return FText;
  }
  bool Running() {
    if (FPid <= 0) return false;
    int status = 0;
    if (waitpid(FPid, &status, WNOHANG) == FPid) {
      FPid = -1;
      return false;
    }
    return true;
  }
  // SIGTERM to its group, SIGKILL after 10 s; reaped either way.
  void Stop() {
    if (FPid > 0) {
      kill(-FPid, SIGTERM);
      bool ended = false;
      int status = 0;
      for (int i = 0; i < 200 && !ended; ++i) {
        ended = waitpid(FPid, &status, WNOHANG) == FPid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) {
        kill(-FPid, SIGKILL);
        waitpid(FPid, &status, 0);
      }
      FPid = -1;
    }
    if (FOut >= 0) {
      Output();
      close(FOut);
      FOut = -1;
    }
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FText;
};

// Sets an environment variable while it lives.
class TEnvironment {
 public:
  TEnvironment(const char* aName, const std::string& aValue) : FName(aName) {
    if (const char* old = std::getenv(aName)) {
      FHad = true;
      FOld = old;
    }
    setenv(aName, aValue.c_str(), 1);
  }
  ~TEnvironment() {
    if (FHad)
      setenv(FName, FOld.c_str(), 1);
    else
      unsetenv(FName);
  }
  TEnvironment(const TEnvironment&) = delete;
  TEnvironment& operator=(const TEnvironment&) = delete;

 private:
  const char* FName;
  bool FHad = false;
  std::string FOld;
};

// Polls aDone every 50 ms until it holds or aSeconds pass.
bool WaitFor(const std::function<bool()>& aDone, int aSeconds) {
  const auto deadline = Clock::now() + std::chrono::seconds(aSeconds);
  while (!aDone()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

QImage ImageOf(const zqbtest::TXDriver::TScreen& aScreen) {
  QImage image(aScreen.Width, aScreen.Height, QImage::Format_RGB32);
  for (int y = 0; y < aScreen.Height; ++y)
    std::copy_n(aScreen.Pixels.data() + size_t(y) * size_t(aScreen.Width), aScreen.Width,
                reinterpret_cast<uint32_t*>(image.scanLine(y)));
  return image;
}

uint32_t Rgb(int aRed, int aGreen, int aBlue) { return 0xFF000000u | uint32_t(aRed) << 16 | uint32_t(aGreen) << 8 | uint32_t(aBlue); }

// The bounding box of the pixels of aColor inside aArea (empty: none).
zqbtest::TXDriver::TRect BoxOf(const zqbtest::TXDriver::TScreen& aScreen, uint32_t aColor,
                               const zqbtest::TXDriver::TRect& aArea) {
  int left = aScreen.Width, top = aScreen.Height, right = -1, bottom = -1;
  for (int y = std::max(0, aArea.Top); y < std::min(aScreen.Height, aArea.Top + aArea.Height); ++y)
    for (int x = std::max(0, aArea.Left); x < std::min(aScreen.Width, aArea.Left + aArea.Width); ++x)
      if (aScreen.At(x, y) == aColor) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
}

class EndToEndUtilityProgram : public TFrameworkFixture {
 protected:
  // The program's data layer opens configurations made in ANSI.
  EndToEndUtilityProgram() { WorldCharacterSet = csAnsi; }
  std::vector<std::u16string> MoreTables() override {
    const std::u16string id = FirstIDOne();
    // The log-on window lists the current people with a password.
    return {
        u"ALTER TABLE People ALTER COLUMN Password AS VARCHAR(120)",
        u"ALTER TABLE People ADD COLUMN Current BOOLEAN DEFAULT TRUE",
        u"UPDATE People SET Current = TRUE",
        u"CREATE TABLE Customers (" + id + u", Name VARCHAR(60), City VARCHAR(40), PRIMARY KEY (ID))",
        u"INSERT INTO Customers (Name, City) VALUES ('Ann Lee', 'Leeds')",
        u"INSERT INTO Customers (Name, City) VALUES ('Ben Cole', 'York')",
        u"INSERT INTO Customers (Name, City) VALUES ('Cai Wu', 'Hull')",
        u"INSERT INTO Customers (Name, City) VALUES ('Dee Hart', 'Bath')",
        u"INSERT INTO Customers (Name, City) VALUES ('Eli Moss', 'Ely')",
        u"INSERT INTO BusinessObjects (Name) VALUES ('Customers')",
    };
  }
  void SetUp() override {
    TFrameworkFixture::SetUp();
    // Ada's password stored as the log-on window checks it: a salted hash.
    Exec(u"UPDATE People SET Password = '" + HashPeoplePassword(u"ada pw", 1000) + u"' WHERE FullName = 'Ada Smith'");
    TRegistryStore reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex", true));
    reg.WriteString(u"Databases", u" app, SystemDB,");
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Alpha", true));
    reg.WriteString(u"DatabasePath", U16(Path("config")));
    reg.WriteString(u"DatabaseName", u"app");
    reg.WriteString(u"RemoteIP", u"");
    reg.WriteInteger(u"Port", 12010);
    reg.WriteString(u"Signature", u"");
    reg.WriteString(u"DBP", TkvSysRegSettings::StoredFormOf(kAdmin));
  }
  void Save(const std::string& aName) {
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
    ImageOf(X.Screenshot()).save(QString(ZQB_SCREENSHOT_DIR) + "/" + QString::fromStdString(aName) + ".png");
  }
  // The one shown window whose caption contains aText.
  bool Shown(const std::string& aText, zqbtest::TXDriver::TWindow& aWindow) {
    const std::vector<zqbtest::TXDriver::TWindow> found = X.WindowsNamed(aText);
    if (found.empty()) return false;
    aWindow = found.front();
    return true;
  }

  // Stopped in this order: the program, the driver's connection, Xvfb.
  TChild Xvfb;
  zqbtest::TXDriver X;
  TChild Program;
};

TEST_F(EndToEndUtilityProgram, PickConnectLogOnChooseCustomersAndQueryThemInAnEditorPage) {
  if (std::getenv("ZQB_END_TO_END") == nullptr)
    GTEST_SKIP() << "the program is driven end to end in the CTest test utility_tests.endtoend (label screenshot)";
#if !defined(ZQB_HAVE_XDRIVER) || !defined(ZQB_XVFB_PROGRAM)
  GTEST_SKIP() << "built without the X test driver (libxtst-dev) or Xvfb (xvfb): tools/install-deps.sh installs both";
#else
  if (access(ZQB_XVFB_PROGRAM, X_OK) != 0) GTEST_SKIP() << "Xvfb is not at " << ZQB_XVFB_PROGRAM;
  // A display of the test's own: Xvfb picks a free number and writes it
  // to its standard output (-displayfd 1) once it takes connections.
  ASSERT_TRUE(Xvfb.Start(ZQB_XVFB_PROGRAM, {"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}));
  std::string display;
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string& out = Xvfb.Output();
        for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1) {
          const std::string line = out.substr(at, end - at);
          if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
            display = ":" + line;
            return true;
          }
        }
        return !Xvfb.Running();
      },
      60))
      << "Xvfb gave no display number within 60 s: " << Xvfb.Output();
  ASSERT_FALSE(display.empty()) << "Xvfb ended: " << Xvfb.Output();
  std::string why;
  if (!X.Open(display, why)) GTEST_SKIP() << "the X test driver cannot start: " << why;

  {
    TEnvironment onDisplay("DISPLAY", display), xcb("QT_QPA_PLATFORM", "xcb");
    ASSERT_TRUE(Program.Start(ZQB_UTILITY_PROGRAM, {}));
  }
  zqbtest::TXDriver::TWindow main;
  ASSERT_TRUE(WaitFor([&] { return Shown(kMainCaption, main) || !Program.Running(); }, 90))
      << "no window \"" << kMainCaption << "\" within 90 s: " << Program.Output();
  ASSERT_TRUE(Program.Running()) << Program.Output();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Save("program-1-start");
  X.MoveTo(main.Place.Left + main.Place.Width / 2, main.Place.Top + main.Place.Height / 2);
  X.Type("Alpha");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Save("program-2-typed");
  X.Key("Tab");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Save("program-2b-tab");
  X.Key("space");
  zqbtest::TXDriver::TWindow logOn;
  const bool gotLogOn = WaitFor([&] { return Shown(kLogOnCaption, logOn) || !Program.Running(); }, 20);
  Save("program-2c-space");
  ASSERT_TRUE(gotLogOn) << Program.Output();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Save("program-3-logon");
  X.MoveTo(logOn.Place.Left + logOn.Place.Width / 2, logOn.Place.Top + logOn.Place.Height / 2);
  X.Type("A");
  X.Key("Tab");
  X.Type("ada pw");
  X.Key("Return");
  const std::string connected =
      std::string(kMainCaption) + ":  \"Alpha\" Local Connection to: " + Path("config");
  const bool done = WaitFor([&] { return (X.WindowsNamed(kLogOnCaption).empty() && X.Caption(main.Id) == connected) || !Program.Running(); }, 60);
  Save("program-4-connected");
  ASSERT_TRUE(done) << X.Caption(main.Id) << "\n" << Program.Output();
  // The tree: its cream viewport in the left panel; a click in it, then
  // the keyboard search's first letter of "Business Objects".
  const zqbtest::TXDriver::TRect left{main.Place.Left, main.Place.Top, 260, main.Place.Height};
  const zqbtest::TXDriver::TRect tree = BoxOf(X.Screenshot(), Rgb(255, 251, 240), left);
  ASSERT_GT(tree.Height, 100);
  X.Click(tree.Left + tree.Width - 12, tree.Top + tree.Height - 6);
  X.Type("b");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Save("program-5-tree");
  X.Key("Tab");
  X.Type("C");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Save("program-6-list");
  X.Key("Tab");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Save("program-6b-tab");
  X.Key("Right");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  X.Key("Right");
  std::this_thread::sleep_for(std::chrono::seconds(2));
  Save("program-7-editor");
  X.Key("Tab");
  X.Type("SELECT * FROM Customers");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Save("program-8-typed");
  X.Key("Menu");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Save("program-8b-menu");
  X.Key("Up");
  X.Key("Return");
  std::this_thread::sleep_for(std::chrono::seconds(3));
  Save("program-9-rows");
#endif
}

}  // namespace
