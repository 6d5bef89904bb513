// The program UlmDBUtil driven end to end as a user drives it, on what a
// newcomer has: a database folder made by the example program as ./run.sh
// makes it (examples/shop.sql, then examples/framework.sql and, on the
// database SystemDB, examples/systemdb.sql, the administrator's password in
// a file), a real zqbserver started as the README shows (--config, --port,
// here a free one, --admin-password-file) and filled with the same three
// scripts through it, and the program on a display of its own
// (Xvfb, 1920 x 1080) under a window manager (openbox). Keys and clicks go
// through XTEST and the screen, the window captions and the clipboard are
// read back (tests/support/zqbxdriver.h). The road: connect the folder's
// session, run a long statement in an editor page and stop it with the
// progress window's Cancel, open the Customers table, edit a row and post
// it, post a row the engine refuses and correct it, query the table in
// lower case into the editor's grid and read its rows back through "Copy
// Selected", sort by a header (twice: descending), switch to the server's
// session, then Files -> Exit -> Yes and the process ends with status 0;
// afterwards the example program finds the posted rows in the folder.
//
// Every wait is bounded and all of them together stay within one budget
// (kBudgetSeconds) well under the CTest time-out of the test
// utility_tests.endtoend (label screenshot); the pictures go to
// build/screenshots/. Outside that CTest test the case skips; in it, a
// missing Xvfb, openbox or XTEST fails it.
#include <gtest/gtest.h>

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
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

#include "framework/data/uSysRegSettings.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbsysutils.h"
#include "tests/support/zqbchildprocess.h"
#include "tests/support/zqbendtoend.h"
#include "tests/support/zqbfreeport.h"
#include "tests/support/zqbxdriver.h"

namespace UlmDBUtil_test {

namespace {

#if defined(ZQB_HAVE_XDRIVER) && defined(ZQB_RUNSQL_PROGRAM) && defined(ZQB_SERVER_PROGRAM) && \
    defined(ZQB_EXAMPLES_DIR)

using Clock = std::chrono::steady_clock;
using TRect = zqbtest::TXDriver::TRect;
using TScreen = zqbtest::TXDriver::TScreen;
using TWindow = zqbtest::TXDriver::TWindow;

constexpr char kMainCaption[] = "Ulmex Database Management Utility";
constexpr char kPassword[] = "shop admin pw";
// All the waits of the road together; the CTest time-out (300 s) leaves
// room for the stops at the end.
constexpr int kBudgetSeconds = 220;

using zqbtest::endtoend::Blue;
using zqbtest::endtoend::Dark;
using zqbtest::endtoend::Green;
using zqbtest::endtoend::ImageOf;
using zqbtest::endtoend::Near;
using zqbtest::endtoend::Red;
using zqbtest::endtoend::Rgb;
using zqbtest::endtoend::TChild;
using zqbtest::endtoend::TEnvironment;

// Black: the icon theme's dark figures as an enabled control draws them (a
// disabled one draws them light grey).
bool Black(uint32_t aPixel) { return std::max({Red(aPixel), Green(aPixel), Blue(aPixel)}) < 70; }
bool Light(uint32_t aPixel) { return Red(aPixel) > 150 && Green(aPixel) > 150 && Blue(aPixel) > 150; }

const uint32_t kTreeCream = Rgb(255, 251, 240);
const uint32_t kEvenRow = Rgb(211, 228, 248);  // the data grid's even rows
const uint32_t kNewEditorPage = Rgb(192, 220, 192);

// aArea cut to the screen.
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

// The bounding box of the pixels near aColor inside aArea (empty: none).
TRect BoxOf(const TScreen& aScreen, uint32_t aColor, const TRect& aArea) {
  const TRect r = Clip(aScreen, aArea);
  int left = aScreen.Width, top = aScreen.Height, right = -1, bottom = -1;
  for (int y = r.Top; y < r.Top + r.Height; ++y)
    for (int x = r.Left; x < r.Left + r.Width; ++x)
      if (Near(aScreen.At(x, y), aColor)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
  if (right < 0) return {};
  return {left, top, right - left + 1, bottom - top + 1};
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

// A grid's black header in aArea: the lines with at least 150 black pixels
// (its white captions between), the first run of them (empty: none).
TRect HeaderOf(const TScreen& aScreen, const TRect& aArea) {
  const TRect r = Clip(aScreen, aArea);
  TRect header;
  int left = aScreen.Width, right = -1;
  for (int y = r.Top; y < r.Top + r.Height; ++y) {
    int n = 0, first = -1, last = -1;
    for (int x = r.Left; x < r.Left + r.Width; ++x)
      if (aScreen.At(x, y) == Rgb(0, 0, 0)) {
        ++n;
        if (first < 0) first = x;
        last = x;
      }
    if (n >= 150) {
      if (header.Height == 0) header.Top = y;
      ++header.Height;
      left = std::min(left, first);
      right = std::max(right, last);
    } else if (header.Height > 0) {
      break;
    }
  }
  if (header.Height < 8) return {};
  header.Left = left;
  header.Width = right - left + 1;
  return header;
}

// The runs of columns of aArea holding a pixel that passes aTest, runs
// closer than aGap merged: the words (or buttons) on a line, left to right.
std::vector<TRect> Runs(const TScreen& aScreen, const TRect& aArea, const std::function<bool(uint32_t)>& aTest,
                        int aGap) {
  const TRect r = Clip(aScreen, aArea);
  std::vector<TRect> runs;
  for (int x = r.Left; x < r.Left + r.Width; ++x) {
    bool hit = false;
    for (int y = r.Top; y < r.Top + r.Height && !hit; ++y) hit = aTest(aScreen.At(x, y));
    if (!hit) continue;
    if (!runs.empty() && x - (runs.back().Left + runs.back().Width) < aGap)
      runs.back().Width = x - runs.back().Left + 1;
    else
      runs.push_back({x, r.Top, 1, r.Height});
  }
  return runs;
}

// The lines of text in aArea (runs of pixel rows holding a dark pixel),
// top to bottom.
std::vector<TRect> TextLines(const TScreen& aScreen, const TRect& aArea) {
  const TRect r = Clip(aScreen, aArea);
  std::vector<TRect> lines;
  for (int y = r.Top; y < r.Top + r.Height; ++y) {
    if (Count(aScreen, {r.Left, y, r.Width, 1}, Dark) == 0) continue;
    if (!lines.empty() && lines.back().Top + lines.back().Height >= y - 1)
      lines.back().Height = y - lines.back().Top + 1;
    else
      lines.push_back({r.Left, y, r.Width, 1});
  }
  return lines;
}

// The core of a drop arrow's grey (its anti-aliased edges, lighter, blend
// with the toolbar's background, white or a page's colour).
bool ArrowGrey(uint32_t aPixel) { return Red(aPixel) + Green(aPixel) + Blue(aPixel) < 390; }

// The drop-down arrows in a toolbar line aArea, left to right. The style
// draws each as a small grey triangle pointing down (also inside the frame
// of a raised button): a line of 5 to 12 pixels of its grey with none just
// above it, and under it at least two more lines, each narrower by
// one to four pixels and within the one above, down to a tip of at most 3.
std::vector<TRect> ArrowsIn(const TScreen& aScreen, const TRect& aArea) {
  const TRect r = Clip(aScreen, aArea);
  auto shaded = [&](int x, int y) { return r.Contains(x, y) && ArrowGrey(aScreen.At(x, y)); };
  // The run of the arrow's grey in line y starting at x.
  auto runFrom = [&](int x, int y) {
    int w = 0;
    while (shaded(x + w, y)) ++w;
    return w;
  };
  std::vector<TRect> out;
  for (int y = r.Top + 1; y < r.Top + r.Height - 2; ++y)
    for (int x = r.Left + 1; x < r.Left + r.Width; ++x) {
      if (!shaded(x, y) || shaded(x - 1, y)) continue;
      const int w = runFrom(x, y);
      bool clearAbove = true;
      for (int i = x - 1; i <= x + w && clearAbove; ++i) clearAbove = !shaded(i, y - 1);
      if (w < 5 || w > 12 || !clearAbove) {
        x += w;
        continue;
      }
      int left = x, width = w, lines = 1;
      for (int line = y + 1; line < r.Top + r.Height; ++line) {
        int at = left;
        while (at < left + width && !shaded(at, line)) ++at;
        if (at == left + width) break;
        const int next = runFrom(at, line);
        if (at + next > left + width || next >= width || next < width - 4) {
          lines = 0;
          break;
        }
        left = at, width = next, ++lines;
      }
      if (lines >= 3 && width <= 3) out.push_back({x, y, w, lines});
      x += w;
    }
  std::sort(out.begin(), out.end(), [](const TRect& a, const TRect& b) { return a.Left < b.Left; });
  return out;
}

// A header's captions (white on black), left to right.
std::vector<TRect> Captions(const TScreen& aScreen, const TRect& aHeader) {
  return Runs(aScreen, {aHeader.Left + 1, aHeader.Top + 2, aHeader.Width - 2, aHeader.Height - 4}, Light, 12);
}

using zqbtest::FreePort;

using zqbtest::endtoend::OnPath;
using zqbtest::endtoend::QuickSanitizerOptions;
using zqbtest::endtoend::WriteFile;

class EndToEndUtilityProgram : public zqbtest::endtoend::TEndToEndTest {
 protected:
  EndToEndUtilityProgram() : TEndToEndTest("/tmp/zqbendtoend.XXXXXX", kBudgetSeconds, ZQB_SCREENSHOT_DIR) {
    FPrefix = "utility-program-";
  }

  // The one shown window whose caption contains aText.
  bool Shown(const std::string& aText, TWindow& aWindow) {
    const std::vector<TWindow> found = X.WindowsNamed(aText);
    if (found.empty()) return false;
    aWindow = found.front();
    return true;
  }
  // The pointer out of the way (on the main window's title bar), so that
  // no hint pops up over what the test looks at.
  void Park() { X.MoveTo(Main.Place.Left + Main.Place.Width / 2, std::max(0, Main.Place.Top - 8)); }

  // The rows of the grid under aHeader as "Copy Selected" gives them: a
  // click on its first cell, Ctrl+A, the arrow of its toolbar's "View"
  // button (the second drop button), the menu's first item; then the
  // clipboard read back.
  bool CopyGridRows(const TRect& aHeader, int aRowHeight, std::string& Rows) {
    X.Click(aHeader.Left + 20, aHeader.Top + aHeader.Height + aRowHeight / 2);
    X.Key("a", {"Control_L"});
    // The toolbar's first drop buttons: "Print Grid / Export", "View".
    const TRect toolbar{aHeader.Left - 4, aHeader.Top - 62, 700, 24};
    std::vector<TRect> arrows;
    if (!WaitScreen(
            [&](const TScreen& s) {
              arrows = ArrowsIn(s, toolbar);
              return arrows.size() >= 2;
            },
            10, "the grid toolbar's drop buttons"))
      return false;
    const TRect arrow = arrows[1];
    const std::vector<TWindow> before = X.AllWindows();
    X.Click(arrow.Left + arrow.Width / 2, arrow.Top + arrow.Height / 2);
    if (!WaitPopup(before, 10, "the View menu")) return false;
    std::string why;
    X.ClearClipboard();
    X.Key("Down");
    X.Key("Return");
    Park();
    std::string text;
    const bool read = WaitFor(
        [&] {
          why.clear();
          return X.ClipboardText(text, why, 2000) && !text.empty();
        },
        10);
    if (!read) return WaitScreen([](const TScreen&) { return false; }, 0, "rows on the clipboard (" + why + ")");
    Rows = text;
    return true;
  }
};

TEST_F(EndToEndUtilityProgram, ConnectRunCancelEditPostQuerySortSwitchSessionAndExit) {
  if (std::getenv("ZQB_END_TO_END") == nullptr)
    GTEST_SKIP() << "the program is driven end to end in the CTest test utility_tests.endtoend (label screenshot)";
#if !defined(ZQB_XVFB_PROGRAM)
  FAIL() << "Xvfb was not found when the build was configured (package xvfb; tools/install-deps.sh installs it)";
#else
  ASSERT_EQ(access(ZQB_XVFB_PROGRAM, X_OK), 0) << "Xvfb is not at " << ZQB_XVFB_PROGRAM;
  const std::string openbox = OnPath("openbox");
  ASSERT_FALSE(openbox.empty()) << "no window manager: openbox is not installed (tools/install-deps.sh installs it)";

  // The folder as the README makes it: the example program on a new
  // folder with examples/shop.sql and the administrator's password in a
  // file, then examples/framework.sql (the edit history and the business
  // objects the tree reads) and examples/systemdb.sql on the database
  // SystemDB (the settings, the activities, the identifiers); and a table
  // of 500 numbers for a long statement.
  const std::string password = Path("admin.pw");
  WriteFile(password, std::string(kPassword) + "\n");
  const std::string folder = Path("example");
  const std::string examples = ZQB_EXAMPLES_DIR;
  std::string out;
  ASSERT_TRUE(RunToEnd(ZQB_RUNSQL_PROGRAM, {"--password-file", password, folder, examples + "/shop.sql"}, out, 60))
      << out;
  ASSERT_TRUE(RunToEnd(ZQB_RUNSQL_PROGRAM, {"--password-file", password, folder, examples + "/framework.sql"}, out, 60))
      << out;
  ASSERT_TRUE(RunToEnd(ZQB_RUNSQL_PROGRAM,
                       {"--database", "SystemDB", "--password-file", password, folder, examples + "/systemdb.sql"},
                       out, 60))
      << out;
  std::string numbers =
      "CREATE TABLE \"Numbers\" (\"N\" INTEGER NOT NULL, PRIMARY KEY (\"N\"));\n"
      "INSERT INTO \"Numbers\" VALUES (1)";
  for (int i = 2; i <= 500; ++i) numbers += ", (" + std::to_string(i) + ")";
  WriteFile(Path("numbers.sql"), numbers + ";\n");
  ASSERT_TRUE(RunToEnd(ZQB_RUNSQL_PROGRAM, {"--password-file", password, folder, Path("numbers.sql")}, out, 60)) << out;

  // The server as the README starts it, on a free port, filled through it
  // by the example program with the same three scripts.
  const int port = FreePort();
  ASSERT_GT(port, 0);
  {
    TEnvironment quick("ASAN_OPTIONS", QuickSanitizerOptions());
    ASSERT_TRUE(Server.Start(ZQB_SERVER_PROGRAM, {"--config", Path("server"), "--port", std::to_string(port),
                                                  "--admin-password-file", password}));
  }
  const std::vector<std::string> remote{"--address", "127.0.0.1", "--port", std::to_string(port), "--password-file",
                                        password};
  auto onServer = [&](std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.begin(), remote.begin(), remote.end());
    return RunToEnd(ZQB_RUNSQL_PROGRAM, aArgs, out, 30);
  };
  // (The first run waits until the server listens.)
  bool filled = false;
  WaitFor(
      [&] {
        filled = onServer({examples + "/shop.sql"});
        if (!filled) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return filled || !Server.Running();
      },
      60);
  ASSERT_TRUE(filled) << "the server's example tables were not made: " << out << "\nserver: " << Server.Output();
  ASSERT_TRUE(onServer({examples + "/framework.sql"})) << out << "\nserver: " << Server.Output();
  ASSERT_TRUE(onServer({"--database", "SystemDB", examples + "/systemdb.sql"})) << out << "\nserver: "
                                                                                 << Server.Output();

  // The sessions as the settings window stores them: "Shop" on the folder
  // (its password kept protected), "Server" on the server (no password
  // kept: the log-on window asks for it).
  TEnvironment config("ULMEX_CONFIG_DIR", Path("user"));
  std::filesystem::create_directories(Path("user"));
  {
    TRegistryStore reg;
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Shop", true));
    reg.WriteString(u"DatabasePath", ZQBFromUtf8(folder));
    reg.WriteString(u"DatabaseName", u"example");
    reg.WriteString(u"RemoteIP", u"");
    reg.WriteInteger(u"Port", 12010);
    reg.WriteString(u"DBP", TkvSysRegSettings::StoredFormOf(ZQBFromUtf8(kPassword)));
    ASSERT_TRUE(reg.OpenKey(u"SOFTWARE\\Ulmex\\Server", true));
    reg.WriteString(u"DatabasePath", u"");
    reg.WriteString(u"DatabaseName", u"example");
    reg.WriteString(u"RemoteIP", u"127.0.0.1");
    reg.WriteInteger(u"Port", port);
    reg.WriteString(u"DBP", u"");
  }

  std::string display;
  StartDisplay(ZQB_XVFB_PROGRAM, "1920x1080x24", openbox, display);
  if (HasFatalFailure()) return;

  {
    TEnvironment onDisplay("DISPLAY", display), xcb("QT_QPA_PLATFORM", "xcb"),
        quick("ASAN_OPTIONS", QuickSanitizerOptions());
    // Its trace on its standard error, shown when the test fails.
    TEnvironment trace("ZQB_TRACE", "1");
    ASSERT_TRUE(Program.Start(ZQB_UTILITY_PROGRAM, {}));
  }
  // The start window, maximized by the window manager: the tree's cream
  // at the left.
  ASSERT_TRUE(WaitUntil([&] { return Shown(kMainCaption, Main) && Main.Place.Width > 1800; }, 90,
                        "the main window \"" + std::string(kMainCaption) + "\", maximized"));
  const TRect leftPanel{Main.Place.Left, Main.Place.Top, 260, Main.Place.Height};
  TRect tree;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        tree = BoxOf(s, kTreeCream, leftPanel);
        return tree.Height > 150;
      },
      30, "the start window's tree"));
  Save("start");
  // The root's picture, alone in the tree's first 22 pixels (no branch
  // lines, the captions start further right): dark once the tree is
  // enabled, light grey while it is disabled.
  const TRect rootPicture{tree.Left, tree.Top, 22, tree.Height};
  EXPECT_LT(Count(Last, rootPicture, Black), 3) << "the tree is disabled (a grey picture) before connecting";
  const std::vector<std::string> states = X.AtomNames(Main.Id, "_NET_WM_STATE");
  for (const char* state : {"_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT"})
    EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
  const TRect pages{Main.Place.Left + 262, Main.Place.Top, Main.Place.Width - 262, Main.Place.Height};
  const TRect tabRow{pages.Left, Main.Place.Top, pages.Width, 26};
  const TRect list{tree.Left, tree.Top + tree.Height + 2, tree.Width,
                   Main.Place.Top + Main.Place.Height - tree.Top - tree.Height - 4};
  // The session picker: above the tree.
  const int pickerX = Main.Place.Left + 60, pickerY = tree.Top - 17;

  // ---- Connect the folder's session: its name in the picker, Tab to
  // "Connect", Space; the caption names it.
  X.Click(pickerX, pickerY);
  X.Key("a", {"Control_L"});
  X.Type("Shop");
  X.Key("Tab");
  X.Key("space");
  Park();
  const std::string shopCaption = std::string(kMainCaption) + ":  \"Shop\" Local Connection to: ";
  ASSERT_TRUE(WaitUntil([&] { return X.Caption(Main.Id).rfind(shopCaption, 0) == 0; }, 60,
                        "connected to the folder's session: the caption \"" + shopCaption + folder + "\""))
      << X.Caption(Main.Id);
  EXPECT_NE(X.Caption(Main.Id).find(folder), std::string::npos) << X.Caption(Main.Id);
  ASSERT_TRUE(WaitScreen([&](const TScreen& s) { return Count(s, rootPicture, Black) > 8; }, 30,
                         "the tree enabled (its root's dark picture) once connected"));

  // ---- A new editor page ("[ + ]", the last tab), a three-table cross
  // join of 125 million combinations run into its grid, the progress
  // window over the window after half a second, its Cancel.
  // The tab-list button at the right end of the row is no tab.
  const TRect tabTexts{tabRow.Left, tabRow.Top + 4, tabRow.Width - 40, 16};
  ASSERT_TRUE(WaitScreen([&](const TScreen& s) { return Runs(s, tabTexts, Dark, 40).size() >= 3; }, 20,
                         "the page tabs"));
  const std::vector<TRect> tabs = Runs(Last, tabTexts, Dark, 40);
  X.Click(tabs.back().Left + tabs.back().Width / 2, tabRow.Top + 12);
  Park();
  ASSERT_TRUE(WaitScreen([&](const TScreen& s) { return Count(s, tabRow, [](uint32_t p) { return Near(p, kNewEditorPage); }) > 300; },
                         20, "a new SQL editor page"));
  const TRect editorTab = BoxOf(Last, kNewEditorPage, tabRow);
  std::vector<TWindow> before;
  // Text typed into the editor page's editor (a click in it first, all
  // its text replaced); its first line then shows about that many
  // characters.
  auto typeInEditor = [&](const std::string& aText) {
    X.Click(pages.Left + 300, pages.Top + 120);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    X.Key("a", {"Control_L"});
    X.Type(aText);
    Park();
    const TRect firstLine{pages.Left + 36, pages.Top + 32, pages.Width - 40, 18};
    return WaitScreen(
        [&](const TScreen& s) {
          const std::vector<TRect> words = Runs(s, firstLine, Dark, 30);
          return !words.empty() && words.back().Left + words.back().Width - words.front().Left >= int(aText.size()) * 5;
        },
        10, "\"" + aText + "\" typed in the editor");
  };
  ASSERT_TRUE(typeInEditor("SELECT COUNT(*) FROM \"Numbers\" a, \"Numbers\" b, \"Numbers\" c"));
  before = X.AllWindows();
  X.Key("Menu");
  ASSERT_TRUE(WaitPopup(before, 20, "the editor's menu"));
  X.Key("Up");
  before = X.AllWindows();
  X.Key("Return");
  Park();
  const auto started = Clock::now();
  TWindow progress;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const TWindow& w : NewWindows(before))
          if (w.Place.Width >= 280 && w.Place.Width <= 360 && w.Place.Height >= 50 && w.Place.Height <= 130 &&
              w.Caption != "UlmDBUtil") {
            progress = w;
            return true;
          }
        return false;
      },
      20, "the progress window while the long statement runs"));
  const double shownAfter = std::chrono::duration<double>(Clock::now() - started).count();
  EXPECT_GE(shownAfter, 0.3) << "the progress window waits half a second";
  Last = X.Screenshot();
  Save("progress");
  // (A message box has the program's name for its caption.) Cancel: at
  // the bottom right of the window.
  X.Click(progress.Place.Left + 247, progress.Place.Top + progress.Place.Height - 12);
  const auto cancelled = Clock::now();
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const TWindow& w : X.AllWindows())
          if (w.Id == progress.Id) return false;
        return true;
      },
      10, "the progress window gone after Cancel"));
  EXPECT_LE(std::chrono::duration<double>(Clock::now() - cancelled).count(), 2.0) << "Cancel stops the statement";
  Park();

  // ---- The Customers table: "Other Tables" in the tree, Customers first
  // in the list, the list's menu
  // (the menu key), its first item "Open "Customers" Table / View".
  // The tree's node captions, top to bottom: the fifth is "Other Tables".
  auto clickOtherTables = [&] {
    const std::vector<TRect> lines = TextLines(Last, {tree.Left + 48, tree.Top + 2, tree.Width - 60, tree.Height - 4});
    if (lines.size() < 13) return false;
    X.Click(lines[4].Left + 30, lines[4].Top + lines[4].Height / 2);
    Park();
    return true;
  };
  Last = X.Screenshot();
  ASSERT_TRUE(clickOtherTables()) << "the tree's 13 nodes not seen";
  std::vector<TRect> listBands;
  const uint32_t selection = Rgb(48, 140, 198);
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        listBands = Bands(s, selection, list);
        return listBands.size() == 1;
      },
      20, "Other Tables selected and its first table in the list"));
  X.Click(list.Left + 40, listBands[0].Top + listBands[0].Height / 2);
  before = X.AllWindows();
  X.Key("Menu");
  ASSERT_TRUE(WaitPopup(before, 20, "the list's menu"));
  X.Key("Down");
  X.Key("Return");
  Park();
  // Its grid: a black header with the three captions ID, Name, City, and
  // under it four rows, the third in the even rows' colour.
  TRect header;
  std::vector<TRect> captions, even;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        header = HeaderOf(s, {pages.Left, pages.Top + 30, pages.Width, 200});
        if (header.Height == 0) return false;
        captions = Captions(s, header);
        even = Bands(s, kEvenRow, {header.Left + 2, header.Top + header.Height, std::min(header.Width, 300) - 4, 200});
        return captions.size() == 3 && !even.empty();
      },
      30, "the Customers table page: its three columns and rows"));
  Save("table");
  const int rowHeight = (even[0].Top - (header.Top + header.Height)) / 2;
  ASSERT_GE(rowHeight, 12);
  auto rowY = [&](int aRow) { return header.Top + header.Height + aRow * rowHeight + rowHeight / 2; };
  auto columnX = [&](size_t aColumn) { return captions[aColumn].Left + captions[aColumn].Width / 2; };
  // The toolbar's last buttons, right to left: Cancel, Post, Edit, Delete,
  // Insert.
  // (The toolbar is as wide as the grid: its white ends at the page's
  // right edge, where the message log may stand beside it.)
  int gridRight = header.Left + header.Width;
  for (const int y = std::min(Last.Height - 1, header.Top + 300); gridRight < Last.Width - 1; ++gridRight)
    if (!Near(Last.At(gridRight + 1, y), Rgb(255, 255, 255))) break;
  std::vector<TRect> buttons;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        buttons = Runs(s, {pages.Left, header.Top - 62, gridRight - pages.Left, 24}, Dark, 12);
        return buttons.size() >= 7;
      },
      10, "the table page's toolbar"));
  const TRect post = buttons[buttons.size() - 2], insert = buttons[buttons.size() - 5];
  const int buttonY = [&] {
    int top = Last.Height, bottom = 0;
    for (int y = header.Top - 62; y < header.Top - 38; ++y)
      if (Count(Last, {post.Left, y, post.Width, 1}, Dark) > 0) top = std::min(top, y), bottom = std::max(bottom, y);
    return (top + bottom) / 2;
  }();

  // Edit a row and post it: Bob's name (the second row) becomes Bobby.
  // (Each step waits for the window to settle.)
  auto click = [&](int aX, int aY) {
    X.MoveTo(aX, aY);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    X.Click(aX, aY);
    Park();
    Settle();
  };
  auto key = [&](const std::string& aKey) {
    X.Key(aKey);
    Settle();
  };
  auto type = [&](const std::string& aText) {
    X.Type(aText);
    Settle();
  };
  click(columnX(1), rowY(1));
  key("F2");
  X.Key("a", {"Control_L"});
  type("Bobby");
  key("Return");
  click(post.Left + post.Width / 2, buttonY);
  before = X.AllWindows();
  // A row the engine refuses: a fifth customer without the name it must
  // have; its message, then the row corrected and posted again.
  click(insert.Left + insert.Width / 2, buttonY);
  click(columnX(0), rowY(4));
  type("5");
  key("Return");
  click(columnX(2), rowY(4));
  type("Lima");
  key("Return");
  Last = X.Screenshot();
  Save("new-row");
  X.Click(post.Left + post.Width / 2, buttonY);
  Park();
  TWindow refusal;
  ASSERT_TRUE(WaitDialog(before, refusal, 20, "the engine's refusal of a customer without a name"));
  Last = X.Screenshot();
  Save("refused");
  X.Key("Return");
  ASSERT_TRUE(WaitUntil([&] { return X.Caption(refusal.Id).empty(); }, 10, "the refusal's message closed"));
  Settle();
  click(columnX(1), rowY(4));
  type("Eve");
  key("Return");
  before = X.AllWindows();
  click(post.Left + post.Width / 2, buttonY);
  std::string rows;
  ASSERT_TRUE(CopyGridRows(header, rowHeight, rows));
  EXPECT_EQ(rows, "1, Ann, Paris\r\n2, Bobby, Rome\r\n3, Cleo, Paris\r\n4, Dan, Oslo\r\n5, Eve, Lima\r\n");
  for (const TWindow& w : NewWindows(before))
    EXPECT_TRUE(w.Caption.empty()) << "a message after the corrected row's post: \"" << w.Caption << "\"";

  // ---- Back on the editor page: a query typed in lower case, run into
  // its grid; its rows read back, then sorted by the Name header (a
  // second click: descending).
  X.Click(editorTab.Left + editorTab.Width / 2, editorTab.Top + editorTab.Height / 2);
  ASSERT_TRUE(typeInEditor("select * from \"Customers\""));
  before = X.AllWindows();
  X.Key("Menu");
  ASSERT_TRUE(WaitPopup(before, 20, "the editor's menu"));
  X.Key("Up");
  X.Key("Return");
  Park();
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        header = HeaderOf(s, {pages.Left, pages.Top + 100, pages.Width, pages.Height - 100});
        if (header.Height == 0) return false;
        captions = Captions(s, header);
        even = Bands(s, kEvenRow, {header.Left + 2, header.Top + header.Height, std::min(header.Width, 300) - 4, 200});
        return captions.size() == 3 && even.size() == 2;
      },
      30, "the lower-case query's five rows in the editor's grid"));
  Save("query");
  const int queryRowHeight = (even[1].Top - even[0].Top) / 2;
  ASSERT_GE(queryRowHeight, 12);
  ASSERT_TRUE(CopyGridRows(header, queryRowHeight, rows));
  EXPECT_EQ(rows, "1, Ann, Paris\r\n2, Bobby, Rome\r\n3, Cleo, Paris\r\n4, Dan, Oslo\r\n5, Eve, Lima\r\n");
  const int nameX = columnX(1), headerY = header.Top + header.Height / 2;
  X.Click(nameX, headerY);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  X.Click(nameX, headerY);
  Park();
  Settle();
  Last = X.Screenshot();
  Save("sorted");
  ASSERT_TRUE(CopyGridRows(header, queryRowHeight, rows));
  EXPECT_EQ(rows, "5, Eve, Lima\r\n4, Dan, Oslo\r\n3, Cleo, Paris\r\n2, Bobby, Rome\r\n1, Ann, Paris\r\n");

  // ---- Switch to the server's session: its name in the picker,
  // "Connect", the log-on window asks for the password (the user is
  // filled in), Enter; the caption names the server.
  X.Click(pickerX, pickerY);
  X.Key("a", {"Control_L"});
  X.Type("Server");
  X.Key("Tab");
  X.Key("space");
  TWindow logOn;
  ASSERT_TRUE(WaitUntil([&] { return Shown("Engine Log-On: \"Server\"", logOn); }, 30,
                        "the log-on window \"Engine Log-On: \"Server\"\""));
  X.Key("Tab");
  X.Type(kPassword);
  ASSERT_TRUE(WaitScreen([&](const TScreen& s) { return Count(s, logOn.Place, Black) > 100; }, 10,
                         "the log-on window painted"));
  Save("server-logon");
  const TScreen withLogOn = Last;
  before = X.AllWindows();
  X.Key("Return");
  Park();
  const std::string serverCaption =
      std::string(kMainCaption) + ":  \"Server\" IP: 127.0.0.1 Port: " + std::to_string(port);
  // Once the log-on window is gone, the place it covered shows the main
  // window again (around the notices shown over it) while the session
  // still connects: the caption, read after each picture, does not name
  // the server yet.
  ASSERT_TRUE(WaitUntil([&] { return X.Caption(logOn.Id).empty(); }, 10, "the log-on window closed"));
  // (Stale: three or more of its lines, where no window is over them,
  // as in the picture with the log-on window.)
  auto stillLogOn = [&](const TScreen& s) {
    const std::vector<TWindow> above = NewWindows(before);
    int staleLines = 0;
    for (int y = logOn.Place.Top; y < logOn.Place.Top + logOn.Place.Height; ++y) {
      int same = 0, all = 0;
      for (int x = logOn.Place.Left; x < logOn.Place.Left + logOn.Place.Width; ++x) {
        if (std::any_of(above.begin(), above.end(), [&](const TWindow& w) { return w.Place.Contains(x, y); }))
          continue;
        ++all;
        same += s.At(x, y) == withLogOn.At(x, y) ? 1 : 0;
      }
      staleLines += all >= 100 && same * 50 >= all * 49 ? 1 : 0;
    }
    return staleLines >= 3;
  };
  bool beforeConnected = false;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        if (stillLogOn(s)) return false;
        beforeConnected = X.Caption(Main.Id) != serverCaption;
        return true;
      },
      20, "the main window painted again where the log-on window was"));
  Save("server-connecting");
  EXPECT_TRUE(beforeConnected) << "the place of the log-on window was painted again only after the connect";
  ASSERT_TRUE(WaitUntil([&] { return X.Caption(Main.Id) == serverCaption; }, 60,
                        "connected to the server's session: the caption \"" + serverCaption + "\""))
      << X.Caption(Main.Id);
  Settle();
  Last = X.Screenshot();
  Save("server");

  // ---- Files -> Exit -> Yes: the process ends by itself with status 0.
  // The main toolbar's first drop button: "Files".
  const std::vector<TRect> mainArrows = ArrowsIn(Last, {Main.Place.Left + 2, Main.Place.Top + 4, 250, 24});
  ASSERT_FALSE(mainArrows.empty()) << "no drop button in the main toolbar";
  before = X.AllWindows();
  X.Click(mainArrows[0].Left + mainArrows[0].Width / 2, mainArrows[0].Top + mainArrows[0].Height / 2);
  ASSERT_TRUE(WaitPopup(before, 20, "the Files menu"));
  X.Key("Up");
  before = X.AllWindows();
  X.Key("Return");
  TWindow question;
  ASSERT_TRUE(WaitDialog(before, question, 20, "the question \"Exit application?\""));
  Last = X.Screenshot();
  Save("exit");
  X.Key("y", {"Alt_L"});
  const auto asked = Clock::now();
  ASSERT_TRUE(WaitFor([&] { return !Program.Running(); }, 15)) << "the program did not end after Exit -> Yes";
  const double endedAfter = std::chrono::duration<double>(Clock::now() - asked).count();
  ASSERT_TRUE(Program.Exited());
  EXPECT_TRUE(WIFEXITED(Program.Status()) && WEXITSTATUS(Program.Status()) == 0)
      << "status " << Program.Status() << "\n" << Program.Output();
  EXPECT_LE(endedAfter, 5.0);

  // The folder is free again and holds what was posted.
  WriteFile(Path("check.sql"), "SELECT * FROM \"Customers\" ORDER BY \"ID\";\n");
  ASSERT_TRUE(RunToEnd(ZQB_RUNSQL_PROGRAM, {"--password-file", password, folder, Path("check.sql")}, out, 60)) << out;
  EXPECT_NE(out.find("ID | Name | City\n1 | Ann | Paris\n2 | Bobby | Rome\n3 | Cleo | Paris\n4 | Dan | Oslo\n"
                     "5 | Eve | Lima\n(5 row(s))"),
            std::string::npos)
      << out;
  // The server stops on SIGTERM as the README says.
  Server.Stop();
  EXPECT_TRUE(WIFEXITED(Server.Status()) && WEXITSTATUS(Server.Status()) == 0) << Server.Output();
#endif
}

#else

TEST(EndToEndUtilityProgram, ConnectRunCancelEditPostQuerySortSwitchSessionAndExit) {
  if (std::getenv("ZQB_END_TO_END") == nullptr)
    GTEST_SKIP() << "the program is driven end to end in the CTest test utility_tests.endtoend (label screenshot)";
  FAIL() << "built without the X test driver (libxtst-dev) or the example and server programs: "
            "tools/install-deps.sh installs what it needs";
}

#endif

}  // namespace

}  // namespace UlmDBUtil_test
