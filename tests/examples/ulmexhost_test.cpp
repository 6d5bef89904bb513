// The example host ulmexhost driven end to end as a newcomer drives it, on
// what the README makes: a database folder made by the example program from
// the README's two scripts (examples/systemdb.sql on the database SystemDB,
// then examples/application.sql), and a real zqbserver filled the same way
// through it. The host runs on a display of its own (Xvfb, 1600 x 1000)
// under a window manager (openbox); keys and clicks go through XTEST and
// the screen and the window captions are read back (tests/support/
// zqbxdriver.h). The road: log on as "Default Developer" with the
// placeholder password (a click on the name box's centre opens its list),
// choose the new password asked for, "System Entities" -> Customers -> the
// search form -> a search typed at once -> the record; the resources tree
// from the toolbar, filtered, and its chart run from its menu; each window
// asked for is on top and inside the screen; then "Exit" -> Yes and the
// process ends with status 0.
//
// Every wait is bounded and all of them together stay within one budget
// (kBudgetSeconds) under the CTest time-out of the tests
// examples_tests.endtoend.* (label screenshot); the pictures go to
// build/screenshots/. Outside those CTest tests the cases skip; in them, a
// missing Xvfb, openbox or XTEST fails them.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/zqbchildprocess.h"
#include "tests/support/zqbendtoend.h"
#include "tests/support/zqbfreeport.h"
#include "tests/support/zqbxdriver.h"

namespace ulmexhost_test {

namespace {

#if defined(ZQB_HAVE_XDRIVER) && defined(ZQB_RUNSQL_PROGRAM) && defined(ZQB_SERVER_PROGRAM) && \
    defined(ZQB_EXAMPLES_DIR) && defined(ZQB_HOST_PROGRAM)

using Clock = std::chrono::steady_clock;
using TRect = zqbtest::TXDriver::TRect;
using TScreen = zqbtest::TXDriver::TScreen;
using TWindow = zqbtest::TXDriver::TWindow;

constexpr char kAdminPassword[] = "host admin pw";
constexpr char kNewPassword[] = "my own pw 1";
constexpr int kScreenWidth = 1600, kScreenHeight = 1000;
// All the waits of one road together; the CTest time-out (300 s) leaves
// room for the stops at the end.
constexpr int kBudgetSeconds = 230;

using zqbtest::endtoend::Blue;
using zqbtest::endtoend::Dark;
using zqbtest::endtoend::Green;
using zqbtest::endtoend::ImageOf;
using zqbtest::endtoend::Near;
using zqbtest::endtoend::Red;
using zqbtest::endtoend::Rgb;
using zqbtest::endtoend::TChild;
using zqbtest::endtoend::TEnvironment;

// The face of the plain square an image list shows where its icon theme
// has no picture (TImageList::kNeutralFace).
bool NeutralFace(uint32_t aPixel) { return (aPixel & 0xFFFFFF) == 0xD4D4D4; }
const uint32_t kSelection = Rgb(48, 140, 198);  // a list's selected entry

TRect Clip(const TScreen& aScreen, const TRect& aArea) {
  const int left = std::max(0, aArea.Left), top = std::max(0, aArea.Top);
  const int right = std::min(aScreen.Width, aArea.Left + aArea.Width);
  const int bottom = std::min(aScreen.Height, aArea.Top + aArea.Height);
  return {left, top, std::max(0, right - left), std::max(0, bottom - top)};
}

int Count(const TScreen& aScreen, const TRect& aArea, const std::function<bool(uint32_t)>& aTest) {
  const TRect r = Clip(aScreen, aArea);
  int n = 0;
  for (int y = r.Top; y < r.Top + r.Height; ++y)
    for (int x = r.Left; x < r.Left + r.Width; ++x) n += aTest(aScreen.At(x, y)) ? 1 : 0;
  return n;
}

// The horizontal bands of aArea whose lines are at least half aColor, top
// to bottom (Left and Width are aArea's).
std::vector<TRect> Bands(const TScreen& aScreen, uint32_t aColor, const TRect& aArea) {
  const TRect r = Clip(aScreen, aArea);
  std::vector<TRect> bands;
  for (int y = r.Top; y < r.Top + r.Height; ++y) {
    int n = 0;
    for (int x = r.Left; x < r.Left + r.Width; ++x) n += Near(aScreen.At(x, y), aColor) ? 1 : 0;
    if (r.Width == 0 || n * 2 < r.Width) continue;
    if (!bands.empty() && bands.back().Top + bands.back().Height == y)
      ++bands.back().Height;
    else
      bands.push_back({r.Left, y, r.Width, 1});
  }
  return bands;
}

// The lines of text in aArea (runs of pixel rows holding a dark pixel),
// top to bottom; each line's Left is where its first dark pixel is (its
// indent), its Width reaches to the area's right edge.
std::vector<TRect> TextLines(const TScreen& aScreen, const TRect& aArea) {
  const TRect r = Clip(aScreen, aArea);
  std::vector<TRect> lines;
  for (int y = r.Top; y < r.Top + r.Height; ++y) {
    int first = -1;
    for (int x = r.Left; x < r.Left + r.Width && first < 0; ++x)
      if (Dark(aScreen.At(x, y))) first = x;
    if (first < 0) continue;
    if (!lines.empty() && lines.back().Top + lines.back().Height >= y - 1) {
      lines.back().Height = y - lines.back().Top + 1;
      lines.back().Left = std::min(lines.back().Left, first);
    } else {
      lines.push_back({first, y, 1, 1});
    }
  }
  for (TRect& line : lines) line.Width = r.Left + r.Width - line.Left;
  return lines;
}

using zqbtest::FreePort;

using zqbtest::endtoend::OnPath;
using zqbtest::endtoend::QuickSanitizerOptions;
using zqbtest::endtoend::WriteFile;

class EndToEndExampleHost : public zqbtest::endtoend::TEndToEndTest {
 protected:
  EndToEndExampleHost() : TEndToEndTest("/tmp/zqbhostroad.XXXXXX", kBudgetSeconds, ZQB_SCREENSHOT_DIR) {}

  // The shown window whose caption starts with aText, waited for.
  bool WaitWindow(const std::string& aText, TWindow& aWindow, int aSeconds) {
    return WaitUntil(
        [&] {
          for (const TWindow& w : X.WindowsNamed(aText))
            if (w.Caption.rfind(aText, 0) == 0 && w.Place.Width > 100 && w.Place.Height > 50) {
              aWindow = w;
              return true;
            }
          return false;
        },
        aSeconds, "the window \"" + aText + "\"");
  }
  // The window asked for stands above every other one where it is (the
  // top-most top-level window at its centre is its own frame, which holds
  // it and is little larger), and lies inside the screen.
  void ExpectOnTopInsideScreen(const TWindow& aWindow, const std::string& aWhat) {
    const TRect& p = aWindow.Place;
    EXPECT_TRUE(p.Left >= 0 && p.Top >= 0 && p.Left + p.Width <= kScreenWidth && p.Top + p.Height <= kScreenHeight)
        << aWhat << " runs past the screen: " << p.Left << ", " << p.Top << ", " << p.Width << " x " << p.Height;
    const std::vector<TWindow> tops = X.TopLevels();  // bottom to top
    const int cx = p.Left + p.Width / 2, cy = p.Top + p.Height / 2;
    auto top = std::find_if(tops.rbegin(), tops.rend(), [&](const TWindow& w) { return w.Place.Contains(cx, cy); });
    ASSERT_NE(top, tops.rend()) << aWhat << ": no window at its centre";
    const TRect& f = top->Place;
    EXPECT_TRUE(f.Left <= p.Left && f.Top <= p.Top && f.Left + f.Width >= p.Left + p.Width &&
                f.Top + f.Height >= p.Top + p.Height && f.Width <= p.Width + 60 && f.Height <= p.Height + 60)
        << aWhat << " is not on top: the top-most window at its centre is " << f.Left << ", " << f.Top << ", "
        << f.Width << " x " << f.Height << " \"" << top->Caption << "\"; it is at " << p.Left << ", " << p.Top
        << ", " << p.Width << " x " << p.Height;
  }
  // Moves the pointer there, waits a moment, clicks; then waits for the
  // screen to settle.
  void ClickAt(int aX, int aY, bool aDouble = false) {
    X.MoveTo(aX, aY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (aDouble)
      X.DoubleClick(aX, aY);
    else
      X.Click(aX, aY);
    Settle();
  }

  // One of the README's two scripts (aSystem: examples/systemdb.sql on
  // the database SystemDB, else examples/application.sql) on aTarget (a
  // folder, or the server's options).
  bool RunScript(bool aSystem, const std::vector<std::string>& aTarget, std::string& Out) {
    std::vector<std::string> args;
    if (aSystem) args = {"--database", "SystemDB"};
    args.insert(args.end(), {"--password-file", Path("admin.pw")});
    args.insert(args.end(), aTarget.begin(), aTarget.end());
    args.push_back(std::string(ZQB_EXAMPLES_DIR) + (aSystem ? "/systemdb.sql" : "/application.sql"));
    return RunToEnd(ZQB_RUNSQL_PROGRAM, args, Out, 90);
  }

  // The display with its window manager, then the host with aArgs on it,
  // driven along the road.
  void Road(const std::vector<std::string>& aArgs);
};

void EndToEndExampleHost::Road(const std::vector<std::string>& aArgs) {
#if !defined(ZQB_XVFB_PROGRAM)
  FAIL() << "Xvfb was not found when the build was configured (package xvfb; tools/install-deps.sh installs it)";
#else
  ASSERT_EQ(access(ZQB_XVFB_PROGRAM, X_OK), 0) << "Xvfb is not at " << ZQB_XVFB_PROGRAM;
  const std::string openbox = OnPath("openbox");
  ASSERT_FALSE(openbox.empty()) << "no window manager: openbox is not installed (tools/install-deps.sh installs it)";
  const std::string size = std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24";
  std::string display;
  StartDisplay(ZQB_XVFB_PROGRAM, size, openbox, display);
  if (HasFatalFailure()) return;
  std::filesystem::create_directories(Path("user"));
  {
    TEnvironment onDisplay("DISPLAY", display), xcb("QT_QPA_PLATFORM", "xcb"),
        quick("ASAN_OPTIONS", QuickSanitizerOptions()), config("ULMEX_CONFIG_DIR", Path("user"));
    ASSERT_TRUE(Program.Start(ZQB_HOST_PROGRAM, aArgs));
  }

  // ---- The log-on window: a click on the centre of the name box opens
  // its list; the developer is the entry under the blank one.
  TWindow logOn;
  ASSERT_TRUE(WaitWindow("Database logon for: Ulmex Example", logOn, 90));
  ExpectOnTopInsideScreen(logOn, "the log-on window");
  Settle();
  Last = X.Screenshot();
  Save("logon");
  std::vector<TWindow> before = X.AllWindows();
  X.Click(logOn.Place.Left + 8 + 125, logOn.Place.Top + 30 + 12);
  ASSERT_TRUE(WaitPopup(before, 10, "the list of names after one click on the name box's centre"));
  X.Key("Down");
  X.Key("Return");
  Settle();
  X.Key("Tab");
  X.Type("~#~#~");
  before = X.AllWindows();
  X.Key("Return");
  // The notice that the password is the placeholder, then the window that
  // asks for a new one.
  TWindow notice;
  ASSERT_TRUE(WaitDialog(before, notice, 60, "the notice about the placeholder password"));
  ExpectOnTopInsideScreen(notice, "the placeholder notice");
  X.Key("Return");
  TWindow change;
  ASSERT_TRUE(WaitWindow("Change Your Password", change, 30));
  ExpectOnTopInsideScreen(change, "the change-password window");
  Settle();
  X.Type("~#~#~");
  X.Key("Tab");
  X.Type(kNewPassword);
  X.Key("Tab");
  X.Type(kNewPassword);
  Settle();
  X.Key("c", {"Alt_L"});
  Settle();
  Last = X.Screenshot();
  Save("new-password");
  X.Key("o", {"Alt_L"});

  // ---- The main window, maximized: the tools' toolbar with a picture on
  // every button (no plain square where an icon belongs).
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const TWindow& w : X.WindowsNamed("Ulmex Example - "))
          if (w.Place.Width > kScreenWidth - 100) {
            Main = w;
            return true;
          }
        return false;
      },
      90, "the main window, maximized"));
  const TRect toolbar{Main.Place.Left, Main.Place.Top, 900, 30};
  const TRect pageBar{Main.Place.Left, Main.Place.Top + 55, 400, 28};
  ASSERT_TRUE(WaitScreen([&](const TScreen& s) { return Count(s, toolbar, Dark) > 300; }, 30, "the main toolbar"));
  Settle();
  Last = X.Screenshot();
  Save("main");
  EXPECT_LT(Count(Last, toolbar, NeutralFace), 20) << "a toolbar button shows a plain square for its picture";
  EXPECT_LT(Count(Last, pageBar, NeutralFace), 20) << "a button of \"System Entities\" shows a plain square";

  // ---- "System Entities": Customers typed in the list picks it; a double
  // click on it opens its search form.
  const TRect entities{Main.Place.Left + 4, Main.Place.Top + 85, 1000, 200};
  ClickAt(Main.Place.Left + 600, Main.Place.Top + 700);
  X.Type("Customers");
  std::vector<TRect> picked;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        picked = Bands(s, kSelection, entities);
        return picked.size() == 1 && picked[0].Top > entities.Top + 20;
      },
      10, "Customers chosen in the list"));
  before = X.AllWindows();
  ClickAt(entities.Left + 40, picked[0].Top + picked[0].Height / 2, true);
  TWindow search;
  ASSERT_TRUE(WaitWindow("SEARCH FORM: Customers", search, 30));
  ExpectOnTopInsideScreen(search, "the search form");
  // Typing searches at once: the list holds the keyboard.
  const TRect found{search.Place.Left + 2, search.Place.Top + 31, search.Place.Width - 20, 400};
  ASSERT_TRUE(WaitScreen([&](const TScreen& s) { return TextLines(s, found).size() >= 4; }, 20,
                         "the four customers in the search form"));
  Settle();
  // A click on the list's empty part first: the window manager hands the
  // new window the keyboard on its own time, and on a loaded machine the
  // first keys could still go to the window before. (That the shown list
  // takes the keys at once is ListForms.AShownSearchWindowsListTakesTheTypedKeys.)
  ClickAt(found.Left + 40, found.Top + found.Height - 20);
  Settle();
  X.Type("Bo");
  ASSERT_TRUE(WaitScreen([&](const TScreen& s) { return TextLines(s, found).size() == 1; }, 20,
                         "the search \"Bo\" leaving one customer"));
  Save("search");
  const TRect bob = TextLines(Last, found).front();
  ClickAt(bob.Left + 10, bob.Top + bob.Height / 2, true);
  TWindow record;
  ASSERT_TRUE(WaitWindow("Data for: Bob", record, 30));
  ExpectOnTopInsideScreen(record, "the record window");
  Settle();
  Last = X.Screenshot();
  Save("record");

  // ---- The resources tree from the main toolbar: filtered on the
  // chart's name, the chart's entry (the deepest line) chosen, its menu's
  // "Show Chart".
  ClickAt(Main.Place.Left + 45, Main.Place.Top + 15);
  TWindow tree;
  ASSERT_TRUE(WaitWindow("Report, Chart, Grid and Data-Cube Design", tree, 30));
  ExpectOnTopInsideScreen(tree, "the resources tree");
  Settle();
  Last = X.Screenshot();
  EXPECT_LT(Count(Last, {tree.Place.Left, tree.Place.Top, tree.Place.Width, 28}, NeutralFace), 20)
      << "a button of the resources tree shows a plain square for its picture";
  ClickAt(tree.Place.Left + 212, tree.Place.Top + 14);
  X.Type("Order amounts");
  X.Key("Return");
  const TRect nodes{tree.Place.Left + 2, tree.Place.Top + 36, tree.Place.Width - 24, 150};
  TRect chartLine;
  // The chart's entry is the deepest node the filter opens: the row whose
  // first dark pixel (its icon) stands furthest right. (Rows are read one
  // by one: the icons of neighbouring rows touch, so bands of dark rows
  // would run into one.)
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        // Only the nodes' indent is looked at (the tree's right edge is dark
        // too), and the filter has opened the tree: many rows hold text. A
        // node's row is a run of at least 6 pixel rows whose first dark
        // pixel stands at one place (its arrow or icon); a letter's
        // descender below the text is not.
        const TRect r = Clip(s, {nodes.Left, nodes.Top, 200, nodes.Height});
        int bestX = -1, bestY = -1, dark = 0, runX = -10, runY = 0, runLength = 0;
        for (int y = r.Top; y < r.Top + r.Height; ++y) {
          int first = -1;
          for (int x = r.Left; x < r.Left + r.Width && first < 0; ++x)
            if (Dark(s.At(x, y))) first = x;
          if (first >= 0) ++dark;
          if (first >= 0 && std::abs(first - runX) <= 1) {
            ++runLength;
          } else {
            runX = first < 0 ? -10 : first, runY = y, runLength = first < 0 ? 0 : 1;
          }
          if (runLength >= 6 && runX > bestX) bestX = runX, bestY = runY;
        }
        if (dark < 60 || bestX <= nodes.Left + 60) return false;
        chartLine = {bestX, bestY, nodes.Left + nodes.Width - bestX, 8};
        return true;
      },
      20, "the chart's entry in the filtered resources tree"));
  Save("resources");
  ClickAt(chartLine.Left + 30, chartLine.Top + chartLine.Height / 2);
  before = X.AllWindows();
  X.Key("Menu");
  ASSERT_TRUE(WaitPopup(before, 10, "the resources tree's menu"));
  // Its entries: "Printer Setting", "Edit Record", then "Show Chart".
  X.Key("Down");
  X.Key("Down");
  X.Key("Down");
  before = X.AllWindows();
  X.Key("Return");
  TWindow chart;
  ASSERT_TRUE(WaitDialog(before, chart, 60, "the chart's window"));
  ExpectOnTopInsideScreen(chart, "the chart's window");
  Settle();
  Last = X.Screenshot();
  Save("chart");

  // ---- "Exit" -> Yes: the process ends by itself with status 0, its
  // windows open.
  ClickAt(Main.Place.Left + Main.Place.Width - 60, Main.Place.Top + Main.Place.Height - 60);
  before = X.AllWindows();
  X.Key("x", {"Alt_L"});
  TWindow question;
  ASSERT_TRUE(WaitDialog(before, question, 20, "the question \"Exit application?\""));
  ExpectOnTopInsideScreen(question, "the exit question");
  Last = X.Screenshot();
  Save("exit");
  X.Key("y", {"Alt_L"});
  const auto asked = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return !Program.Running(); }, 20)) << "the program did not end after Exit -> Yes";
  ASSERT_TRUE(Program.Exited());
  EXPECT_TRUE(WIFEXITED(Program.Status()) && WEXITSTATUS(Program.Status()) == 0)
      << "status " << Program.Status() << "\n" << Program.Output();
  EXPECT_LE(std::chrono::duration<double>(Clock::now() - asked).count(), 10.0);
#endif
}

TEST_F(EndToEndExampleHost, OnAFolderLogOnSearchRecordResourceAndExit) {
  if (std::getenv("ZQB_END_TO_END") == nullptr)
    GTEST_SKIP() << "the host is driven end to end in the CTest tests examples_tests.endtoend.* (label screenshot)";
  FPrefix = "ulmexhost-folder-";
  WriteFile(Path("admin.pw"), std::string(kAdminPassword) + "\n");
  const std::string folder = Path("example");
  std::string out;
  ASSERT_TRUE(RunScript(true, {folder}, out)) << out;
  ASSERT_TRUE(RunScript(false, {folder}, out)) << out;
  Road({"--password-file", Path("admin.pw"), folder});
  // The new password is the developer's now.
  WriteFile(Path("check.sql"), "SELECT COUNT(*) FROM People WHERE Password = '~#~#~';\n");
  ASSERT_TRUE(RunToEnd(ZQB_RUNSQL_PROGRAM, {"--password-file", Path("admin.pw"), folder, Path("check.sql")}, out, 60))
      << out;
  EXPECT_NE(out.find("\n0\n"), std::string::npos) << out;
}

TEST_F(EndToEndExampleHost, OnAServerLogOnSearchRecordResourceAndExit) {
  if (std::getenv("ZQB_END_TO_END") == nullptr)
    GTEST_SKIP() << "the host is driven end to end in the CTest tests examples_tests.endtoend.* (label screenshot)";
  FPrefix = "ulmexhost-server-";
  WriteFile(Path("admin.pw"), std::string(kAdminPassword) + "\n");
  const int port = FreePort();
  ASSERT_GT(port, 0);
  {
    TEnvironment quick("ASAN_OPTIONS", QuickSanitizerOptions());
    ASSERT_TRUE(Server.Start(ZQB_SERVER_PROGRAM, {"--config", Path("server"), "--port", std::to_string(port),
                                                  "--admin-password-file", Path("admin.pw")}));
  }
  const std::vector<std::string> remote{"--address", "127.0.0.1", "--port", std::to_string(port)};
  // (The first run waits until the server listens.)
  std::string out;
  bool filled = false;
  WaitFor(
      [&] {
        filled = RunScript(true, remote, out);
        if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return filled || !Server.Running();
      },
      120);
  ASSERT_TRUE(filled) << "the server's system database was not made: " << out << "\nserver: " << Server.Output();
  ASSERT_TRUE(RunScript(false, remote, out)) << out << "\nserver: " << Server.Output();
  std::vector<std::string> args = remote;
  args.insert(args.end(), {"--password-file", Path("admin.pw")});
  Road(args);
  Server.Stop();
  EXPECT_TRUE(WIFEXITED(Server.Status()) && WEXITSTATUS(Server.Status()) == 0) << Server.Output();
}

#else

TEST(EndToEndExampleHost, OnAFolderLogOnSearchRecordResourceAndExit) {
  if (std::getenv("ZQB_END_TO_END") == nullptr)
    GTEST_SKIP() << "the host is driven end to end in the CTest tests examples_tests.endtoend.* (label screenshot)";
  FAIL() << "built without the X test driver (libxtst-dev) or the example, host and server programs: "
            "tools/install-deps.sh installs what it needs";
}

#endif

}  // namespace

}  // namespace ulmexhost_test
