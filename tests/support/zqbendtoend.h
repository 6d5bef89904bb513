// What the end-to-end tests of the programs share: a child process with
// its output gathered, an environment variable set for a while, the
// screen's pixels read as colours, and the test's folder, budget and
// processes.
#pragma once

#include <QImage>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/zqbchildprocess.h"
#include "tests/support/zqbxdriver.h"

namespace zqbtest::endtoend {

using TScreen = zqbtest::TXDriver::TScreen;
using TWindow = zqbtest::TXDriver::TWindow;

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
    FExited = false;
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
      FExited = true;
      FStatus = status;
      return false;
    }
    return true;
  }
  // Whether it ended by itself (not stopped by the test) and how.
  bool Exited() const { return FExited; }
  int Status() const { return FStatus; }
  // SIGTERM to its group, SIGKILL after 5 s; reaped either way.
  void Stop() {
    if (FPid > 0) {
      kill(-FPid, SIGTERM);
      bool ended = false;
      int status = 0;
      for (int i = 0; i < 100 && !ended; ++i) {
        ended = waitpid(FPid, &status, WNOHANG) == FPid;
        if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      if (!ended) {
        kill(-FPid, SIGKILL);
        waitpid(FPid, &status, 0);
      }
      FStatus = status;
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
  bool FExited = false;
  int FStatus = 0;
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

inline QImage ImageOf(const TScreen& aScreen) {
  QImage image(aScreen.Width, aScreen.Height, QImage::Format_RGB32);
  for (int y = 0; y < aScreen.Height; ++y)
    std::copy_n(aScreen.Pixels.data() + size_t(y) * size_t(aScreen.Width), aScreen.Width,
                reinterpret_cast<uint32_t*>(image.scanLine(y)));
  return image;
}

inline uint32_t Rgb(int aRed, int aGreen, int aBlue) {
  return 0xFF000000u | uint32_t(aRed) << 16 | uint32_t(aGreen) << 8 | uint32_t(aBlue);
}
inline int Red(uint32_t aPixel) { return int(aPixel >> 16 & 0xFF); }
inline int Green(uint32_t aPixel) { return int(aPixel >> 8 & 0xFF); }
inline int Blue(uint32_t aPixel) { return int(aPixel & 0xFF); }
// Within a few steps of aColor in each channel (styles shade a little).
inline bool Near(uint32_t aPixel, uint32_t aColor) {
  return std::abs(Red(aPixel) - Red(aColor)) <= 4 && std::abs(Green(aPixel) - Green(aColor)) <= 4 &&
         std::abs(Blue(aPixel) - Blue(aColor)) <= 4;
}
inline bool Dark(uint32_t aPixel) { return Red(aPixel) + Green(aPixel) + Blue(aPixel) < 300; }

// The first program named aName on PATH ("" when none).
inline std::string OnPath(const std::string& aName) {
  const char* path = std::getenv("PATH");
  std::string all = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (size_t at = 0; at <= all.size();) {
    const size_t end = std::min(all.find(':', at), all.size());
    const std::string candidate = all.substr(at, end - at) + "/" + aName;
    if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return {};
}

// The sanitizer options of this process without the full unwinding of
// every allocation: with it the engine's password check (thousands of
// hash rounds, each allocating) takes minutes in the programs the test
// starts.
inline std::string QuickSanitizerOptions() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string out = options != nullptr ? options : "";
  for (size_t at; (at = out.find("fast_unwind_on_malloc=0")) != std::string::npos;)
    out.replace(at, std::string("fast_unwind_on_malloc=0").size(), "fast_unwind_on_malloc=1");
  return out;
}

inline void WriteFile(const std::string& aPath, const std::string& aText, mode_t aMode = 0600) {
  std::ofstream(aPath, std::ios::binary) << aText;
  chmod(aPath.c_str(), aMode);
}

// A test that drives programs it starts: a folder of its own (removed at
// the end), one time budget for all its waits, and the server, Xvfb, the
// window manager and the program, stopped at the end in the reverse order
// (their output shown when the test failed).
class TEndToEndTest : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  // aDirPattern: a mkdtemp pattern ("/tmp/name.XXXXXX"); aShotDir: where
  // the screenshots go.
  TEndToEndTest(std::string aDirPattern, int aBudgetSeconds, std::string aShotDir)
      : FDirPattern(std::move(aDirPattern)), FBudgetSeconds(aBudgetSeconds), FShotDir(std::move(aShotDir)) {}
  void SetUp() override {
    std::string dir = FDirPattern;
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    FDir = dir;
    FDeadline = Clock::now() + std::chrono::seconds(FBudgetSeconds);
    std::error_code ignored;
    std::filesystem::create_directories(FShotDir, ignored);
  }
  void TearDown() override {
    Program.Stop();
    WindowManager.Stop();
    Xvfb.Stop();
    Server.Stop();
    if (HasFailure())
      std::fprintf(stderr, "program:\n%s\nserver:\n%s\nwindow manager:\n%s\n", Program.Output().c_str(),
                   Server.Output().c_str(), WindowManager.Output().c_str());
    std::error_code ignored;
    if (!FDir.empty()) std::filesystem::remove_all(FDir, ignored);
  }
  std::string Path(const std::string& aName) const { return FDir + "/" + aName; }

  // The seconds left of the budget, at most aSeconds.
  int Bound(int aSeconds) const {
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(FDeadline - Clock::now()).count();
    return int(std::max<long long>(0, std::min<long long>(aSeconds, left)));
  }
  // Polls aDone every 50 ms until it holds or the bound passes.
  bool WaitFor(const std::function<bool()>& aDone, int aSeconds) {
    const auto deadline = Clock::now() + std::chrono::seconds(Bound(aSeconds));
    while (!aDone()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  // Runs a program to its end (bounded); its output in Out, true when it
  // ended with status 0.
  bool RunToEnd(const std::string& aProgram, const std::vector<std::string>& aArgs, std::string& Out, int aSeconds) {
    TChild child;
    {
      TEnvironment quick("ASAN_OPTIONS", QuickSanitizerOptions());
      if (!child.Start(aProgram, aArgs)) return false;
    }
    const bool ended = WaitFor([&] { return !child.Running(); }, aSeconds);
    Out = child.Output();
    if (!ended) {
      child.Stop();
      Out += "\n(stopped: it did not end within " + std::to_string(aSeconds) + " s)";
      return false;
    }
    return child.Exited() && WIFEXITED(child.Status()) && WEXITSTATUS(child.Status()) == 0;
  }

  // A display of the test's own with its window manager: aXvfb picks a
  // free number and writes it to its standard output (-displayfd 1) once
  // it takes connections, the test's driver opens it, then aWindowManager
  // (openbox) takes it. Display gets ":<number>". A failure is fatal
  // (the caller checks HasFatalFailure()).
  void StartDisplay(const std::string& aXvfb, const std::string& aSize, const std::string& aWindowManager,
                    std::string& Display) {
    ASSERT_TRUE(Xvfb.Start(aXvfb, {"-displayfd", "1", "-screen", "0", aSize, "-nolisten", "tcp"}));
    std::string display, why;
    ASSERT_TRUE(WaitFor(
        [&] {
          const std::string& text = Xvfb.Output();
          for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
            const std::string line = text.substr(at, end - at);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
              display = ":" + line;
              return true;
            }
          }
          return !Xvfb.Running();
        },
        30))
        << "Xvfb gave no display number within 30 s: " << Xvfb.Output();
    ASSERT_FALSE(display.empty()) << "Xvfb ended: " << Xvfb.Output();
    ASSERT_TRUE(X.Open(display, why)) << "the X test driver cannot use the display it started: " << why;
    {
      TEnvironment onDisplay("DISPLAY", display), cache("XDG_CACHE_HOME", Path("cache")),
          home("XDG_CONFIG_HOME", Path("wmconfig"));
      ASSERT_TRUE(WindowManager.Start(aWindowManager, {"--sm-disable"}));
    }
    ASSERT_TRUE(WaitFor([&] { return X.RootHasProperty("_NET_SUPPORTING_WM_CHECK") || !WindowManager.Running(); },
                        30) &&
                WindowManager.Running())
        << "openbox did not take the display: " << WindowManager.Output();
    Display = display;
  }

  // The last screenshot saved as <prefix><aName>.png.
  void Save(const std::string& aName) { ImageOf(Last).save(QString::fromStdString(FShotDir + "/" + FPrefix + aName + ".png")); }
  bool Alive() { return Program.Running() && !X.Lost(); }
  // Takes screenshots until aDone holds for one (kept in Last) or the
  // bound passes; then the last one is saved as <prefix>failed-<what>.png
  // for a look.
  bool WaitScreen(const std::function<bool(const TScreen&)>& aDone, int aSeconds, const std::string& aWhat) {
    const int bound = Bound(aSeconds);
    const bool done = WaitFor(
        [&] {
          Xvfb.Output();
          WindowManager.Output();
          Server.Output();
          Last = X.Screenshot();
          return (Last.Width > 0 && aDone(Last)) || !Alive();
        },
        aSeconds);
    if (done && Alive()) return true;
    ADD_FAILURE() << "not seen: " << aWhat << (aSeconds > 0 ? " (waited up to " + std::to_string(bound) + " s)" : "")
                  << (X.Lost() ? " (the display went away)" : "")
                  << (Program.Running() ? ""
                                        : " (the program ended, wait status " + std::to_string(Program.Status()) + ")")
                  << "\nwindows: " << WindowList();
    if (Last.Width == 0) return false;
    std::string name = "failed-";
    for (char c : aWhat) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '-';
    Save(name.substr(0, 70));
    return false;
  }
  // Waits for aDone (no screenshots); a failure names aWhat.
  bool WaitUntil(const std::function<bool()>& aDone, int aSeconds, const std::string& aWhat) {
    const int bound = Bound(aSeconds);
    if (WaitFor([&] { return aDone() || !Alive(); }, aSeconds) && Alive()) return true;
    return WaitScreen([](const TScreen&) { return false; }, 0,
                      aWhat + " (waited up to " + std::to_string(bound) + " s)");
  }
  std::string WindowList() {
    std::string out;
    for (const TWindow& w : X.WindowsNamed("")) out += "\"" + w.Caption + "\" ";
    return out;
  }
  // The shown windows that are not in aBefore.
  std::vector<TWindow> NewWindows(const std::vector<TWindow>& aBefore) {
    std::vector<TWindow> out;
    for (const TWindow& w : X.AllWindows())
      if (std::none_of(aBefore.begin(), aBefore.end(), [&](const TWindow& b) { return b.Id == w.Id; }))
        out.push_back(w);
    return out;
  }
  // A new menu or list window, waited for: as wide and as tall as a few
  // entries (a tool tip that shows meanwhile is one line high).
  bool WaitPopup(const std::vector<TWindow>& aBefore, int aSeconds, const std::string& aWhat) {
    return WaitUntil(
        [&] {
          for (const TWindow& w : NewWindows(aBefore))
            if (w.Place.Width >= 60 && w.Place.Height >= 40) return true;
          return false;
        },
        aSeconds, aWhat);
  }
  // A new captioned window other than the main window (a message, a
  // question or a window asked for), waited for.
  bool WaitDialog(const std::vector<TWindow>& aBefore, TWindow& aDialog, int aSeconds, const std::string& aWhat) {
    return WaitUntil(
        [&] {
          for (const TWindow& w : NewWindows(aBefore))
            if (!w.Caption.empty() && w.Id != Main.Id && w.Place.Width > 100 && w.Place.Height > 50) {
              aDialog = w;
              return true;
            }
          return false;
        },
        aSeconds, aWhat);
  }
  // Waits (up to 5 s) until two screenshots 200 ms apart are the same:
  // the program has done what the last input asked and painted it.
  void Settle() {
    TScreen previous = X.Screenshot();
    WaitFor(
        [&] {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          TScreen now = X.Screenshot();
          const bool same = now.Pixels == previous.Pixels;
          previous = std::move(now);
          return same || !Alive();
        },
        5);
  }

  // Where the folder, the server and the program keep their things.
  std::string FDir;
  Clock::time_point FDeadline;
  TChild Server;
  TChild Xvfb;
  TChild WindowManager;
  zqbtest::TXDriver X;
  TChild Program;
  // The screenshots' file names begin with it.
  std::string FPrefix;
  TScreen Last;
  TWindow Main;

 private:
  std::string FDirPattern;
  int FBudgetSeconds;
  std::string FShotDir;
};

}  // namespace zqbtest::endtoend
