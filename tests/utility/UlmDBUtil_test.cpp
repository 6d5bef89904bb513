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
#include <cctype>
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

namespace UlmDBUtil_test {

namespace {

#if defined(ZQB_HAVE_XDRIVER) && defined(ZQB_XVFB_PROGRAM)

using namespace kvtest;
using Clock = std::chrono::steady_clock;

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
  // Whether it still runs (its output drained, so that it never waits on
  // a full pipe).
  bool Running() {
    Output();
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

using TRect = zqbtest::TXDriver::TRect;
using TScreen = zqbtest::TXDriver::TScreen;

uint32_t Rgb(int aRed, int aGreen, int aBlue) {
  return 0xFF000000u | uint32_t(aRed) << 16 | uint32_t(aGreen) << 8 | uint32_t(aBlue);
}
int Red(uint32_t aPixel) { return int(aPixel >> 16 & 0xFF); }
int Green(uint32_t aPixel) { return int(aPixel >> 8 & 0xFF); }
int Blue(uint32_t aPixel) { return int(aPixel & 0xFF); }
// Within a few steps of aColor in each channel (styles shade a little).
bool Near(uint32_t aPixel, uint32_t aColor) {
  return std::abs(Red(aPixel) - Red(aColor)) <= 4 && std::abs(Green(aPixel) - Green(aColor)) <= 4 &&
         std::abs(Blue(aPixel) - Blue(aColor)) <= 4;
}
bool Dark(uint32_t aPixel) { return Red(aPixel) + Green(aPixel) + Blue(aPixel) < 300; }
// Black: the icon theme's dark figures as an enabled control draws them (a
// disabled one draws them light grey).
bool Black(uint32_t aPixel) { return std::max({Red(aPixel), Green(aPixel), Blue(aPixel)}) < 70; }

const uint32_t kTreeCream = Rgb(255, 251, 240);
const uint32_t kSelection = Rgb(48, 140, 198);     // the style's highlight
const uint32_t kEvenRow = Rgb(211, 228, 248);      // the data grid's even rows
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

// The bounding box of the pixels of aColor inside aArea (empty: none).
TRect BoxOf(const TScreen& aScreen, uint32_t aColor, const TRect& aArea) {
  const TRect r = Clip(aScreen, aArea);
  int left = aScreen.Width, top = aScreen.Height, right = -1, bottom = -1;
  for (int y = r.Top; y < r.Top + r.Height; ++y)
    for (int x = r.Left; x < r.Left + r.Width; ++x)
      if (aScreen.At(x, y) == aColor) {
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

// A grid's black header in aArea: the lines with at least 200 black pixels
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
    if (n >= 200) {
      if (header.Height == 0) header.Top = y;
      ++header.Height;
      left = std::min(left, first);
      right = std::max(right, last);
    } else if (header.Height > 0) {
      break;
    }
  }
  if (header.Height == 0) return {};
  header.Left = left;
  header.Width = right - left + 1;
  return header;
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
    QDir().mkpath(ZQB_SCREENSHOT_DIR);
  }
  // The last screenshot taken, as build/screenshots/<aName>.png.
  void Save(const std::string& aName) {
    ImageOf(Last).save(QString(ZQB_SCREENSHOT_DIR) + "/" + QString::fromStdString(aName) + ".png");
  }
  // Takes screenshots until aDone holds for one (kept in Last) or aSeconds
  // pass; then the last one is saved as utility-program-failed<what>.png
  // for a look.
  bool WaitScreen(const std::function<bool(const TScreen&)>& aDone, int aSeconds, const std::string& aWhat) {
    const bool done = WaitFor(
        [&] {
          Xvfb.Output();
          Last = X.Screenshot();
          return (Last.Width > 0 && aDone(Last)) || !Program.Running() || X.Lost();
        },
        aSeconds);
    if (done && Program.Running() && !X.Lost()) return true;
    ADD_FAILURE() << "not seen (waited up to " << aSeconds << " s): " << aWhat << (X.Lost() ? " (the display went away)" : "")
                  << "\n" << Program.Output() << Xvfb.Output();
    if (Last.Width == 0) return false;
    std::string name = "utility-program-failed";
    for (char c : aWhat) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    ImageOf(Last).save(QString(ZQB_SCREENSHOT_DIR) + "/" + QString::fromStdString(name.substr(0, 60)) + ".png");
    return false;
  }
  // The one shown window whose caption contains aText.
  bool Shown(const std::string& aText, zqbtest::TXDriver::TWindow& aWindow) {
    const std::vector<zqbtest::TXDriver::TWindow> found = X.WindowsNamed(aText);
    if (found.empty()) return false;
    aWindow = found.front();
    return true;
  }

  TScreen Last;
  // Stopped in this order: the program, the driver's connection, Xvfb.
  TChild Xvfb;
  zqbtest::TXDriver X;
  TChild Program;
};

TEST_F(EndToEndUtilityProgram, PickConnectLogOnChooseCustomersAndQueryThemInAnEditorPage) {
  if (std::getenv("ZQB_END_TO_END") == nullptr)
    GTEST_SKIP() << "the program is driven end to end in the CTest test utility_tests.endtoend (label screenshot)";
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
  // The start window: the tree's cream at the left, in the 255-wide panel.
  zqbtest::TXDriver::TWindow main;
  ASSERT_TRUE(WaitFor([&] { return Shown(kMainCaption, main) || !Program.Running() || X.Lost(); }, 90))
      << "no window \"" << kMainCaption << "\" within 90 s: " << Program.Output();
  ASSERT_TRUE(Program.Running() && !X.Lost()) << Program.Output();
  const TRect leftPanel{main.Place.Left, main.Place.Top, 260, main.Place.Height};
  TRect tree;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        tree = BoxOf(s, kTreeCream, leftPanel);
        return tree.Height > 150;
      },
      60, "the start window's tree"));
  Save("utility-program-start");
  EXPECT_EQ(X.Caption(main.Id), kMainCaption);
  // Maximized: asked of the window manager (this display has none, so the
  // window keeps its designed size).
  const std::vector<std::string> states = X.AtomNames(main.Id, "_NET_WM_STATE");
  for (const char* state : {"_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT"})
    EXPECT_NE(std::find(states.begin(), states.end(), state), states.end()) << state;
  EXPECT_LE(tree.Left - main.Place.Left, 4);
  EXPECT_GE(tree.Width, 240);
  EXPECT_LE(tree.Width, 255);
  // The root's picture, alone in the tree's first 22 pixels (no branch
  // lines, the captions start further right): dark once the tree is
  // enabled, light grey while it is disabled.
  const TRect rootPicture{tree.Left, tree.Top, 22, tree.Height};
  EXPECT_LT(Count(Last, rootPicture, Black), 3) << "the tree is disabled (a grey picture) before connecting";

  // The picker has the focus: the session's name, Tab to "Connect", Space.
  X.MoveTo(main.Place.Left + main.Place.Width / 2, main.Place.Top + main.Place.Height / 2);
  X.Type("Alpha");
  X.Key("Tab");
  X.Key("space");
  zqbtest::TXDriver::TWindow logOn;
  ASSERT_TRUE(WaitFor([&] { return Shown(kLogOnCaption, logOn) || !Program.Running() || X.Lost(); }, 60))
      << "no log-on window within 60 s: " << Program.Output();
  ASSERT_TRUE(Program.Running() && !X.Lost()) << Program.Output();
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) { return Count(s, logOn.Place, [](uint32_t p) { return !Dark(p); }) > logOn.Place.Width * logOn.Place.Height / 2; },
      30, "the log-on window painted"));
  Save("utility-program-logon");

  // The log-on: the first letter picks Ada Smith, Tab, her password, Enter.
  X.MoveTo(logOn.Place.Left + logOn.Place.Width / 2, logOn.Place.Top + logOn.Place.Height / 2);
  X.Type("A");
  X.Key("Tab");
  X.Type("ada pw");
  X.Key("Return");
  const std::string connected = std::string(kMainCaption) + ":  \"Alpha\" Local Connection to: " + Path("config");
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        return X.WindowsNamed(kLogOnCaption).empty() && X.Caption(main.Id) == connected &&
               Count(s, rootPicture, Black) > 8;
      },
      60, "connected: the log-on window gone, the caption's session title, the tree enabled"))
      << X.Caption(main.Id);
  EXPECT_EQ(X.Caption(main.Id), connected);

  // A click in the tree, then its keyboard search: "b" is "Business
  // Objects" (the third node), which lists Customers, selected, with its
  // details (the Columns grid's black header) at the right.
  const TRect pages{main.Place.Left + 262, main.Place.Top, main.Place.Width - 262, main.Place.Height};
  const TRect treeRight{tree.Left + tree.Width - 30, tree.Top, 25, tree.Height};
  const TRect list{tree.Left, tree.Top + tree.Height + 2, tree.Width, main.Place.Top + main.Place.Height - tree.Top - tree.Height - 4};
  X.Click(tree.Left + tree.Width - 12, tree.Top + tree.Height - 6);
  X.MoveTo(main.Place.Left + main.Place.Width - 10, main.Place.Top + 8);
  X.Type("b");
  std::vector<TRect> treeBands, listBands;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        treeBands = Bands(s, kSelection, treeRight);
        listBands = Bands(s, kSelection, list);
        return treeBands.size() == 1 && listBands.size() == 1 && HeaderOf(s, pages).Height > 0;
      },
      30, "Business Objects selected, Customers listed and its details shown"));
  // Two node captions end above the selected one (looked for right of the
  // pictures, whose figures have gaps between their lines).
  int above = 0;
  bool inText = false;
  for (int y = tree.Top; y < treeBands[0].Top; ++y) {
    const bool text = Count(Last, {tree.Left + 60, y, 90, 1}, Dark) > 0;
    above += inText && !text ? 1 : 0;
    inText = text;
  }
  EXPECT_EQ(above, 2) << "the third node selected";
  Save("utility-program-details");

  // A click on Customers in the list; Tab to the page tabs, the arrow keys
  // to "[ + ]": a new editor page (its green colour in the tab row).
  X.Click(list.Left + 40, listBands[0].Top + listBands[0].Height / 2);
  X.MoveTo(main.Place.Left + main.Place.Width - 10, main.Place.Top + 8);
  X.Key("Tab");
  X.Key("Right");
  X.Key("Right");
  const TRect tabRow{pages.Left, main.Place.Top, pages.Width, tree.Top - main.Place.Top - 30};
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        return Count(s, tabRow, [](uint32_t p) { return Near(p, kNewEditorPage); }) > 300 &&
               HeaderOf(s, pages).Height == 0;
      },
      30, "a new SQL editor page"));

  // Tab into its editor, the query typed, its menu by the keyboard (the
  // menu key), its last item "Show raw data in Grid".
  X.Key("Tab");
  X.Type("SELECT * FROM Customers");
  std::vector<unsigned long> before;
  for (const auto& w : X.TopLevels()) before.push_back(w.Id);
  X.Key("Menu");
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const auto& w : X.TopLevels())
          if (std::find(before.begin(), before.end(), w.Id) == before.end() && w.Place.Height > 100) return true;
        return !Program.Running() || X.Lost();
      },
      30))
      << "the editor's menu did not open";
  ASSERT_TRUE(Program.Running() && !X.Lost()) << Program.Output();
  X.Key("Up");
  X.Key("Return");

  // The rows in the grid under the editor: below its black header the
  // first row selected, then white and even-coloured rows, each with text.
  TRect header;
  std::vector<TRect> even, selected;
  ASSERT_TRUE(WaitScreen(
      [&](const TScreen& s) {
        header = HeaderOf(s, pages);
        if (header.Height == 0) return false;
        const TRect rows{header.Left + 2, header.Top + header.Height, header.Width - 4, 200};
        even = Bands(s, kEvenRow, rows);
        selected = Bands(s, kSelection, rows);
        return even.size() == 2 && !selected.empty();
      },
      60, "the query's rows in the grid"));
  Save("utility-program-query");
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_LE(selected[0].Top - (header.Top + header.Height), 3) << "the first row right under the header";
  const int h = (even[1].Top - even[0].Top) / 2;
  EXPECT_GE(h, 12);
  EXPECT_NEAR(even[0].Top, selected[0].Top + 2 * h, 3) << "the third row even-coloured";
  // Rows 1 to 5: selected (white text), white, even, white, even; each holds text.
  for (int i = 0; i < 5; ++i) {
    const TRect band{header.Left + 2, selected[0].Top + i * h + 2, header.Width - 4, h - 4};
    if (i == 0)
      EXPECT_GT(Count(Last, band, [](uint32_t p) { return Red(p) > 230 && Green(p) > 230 && Blue(p) > 230; }), 20)
          << "the first row's text";
    else
      EXPECT_GT(Count(Last, band, Dark), 20) << "text in row " << i + 1;
  }
  EXPECT_EQ(X.Caption(main.Id), connected);
  EXPECT_TRUE(Program.Running()) << Program.Output();
}

#else

TEST(EndToEndUtilityProgram, PickConnectLogOnChooseCustomersAndQueryThemInAnEditorPage) {
  GTEST_SKIP() << "built without the X test driver (libxtst-dev) or Xvfb (xvfb): tools/install-deps.sh installs both";
}

#endif

}  // namespace

}  // namespace UlmDBUtil_test
