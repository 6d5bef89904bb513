// What the end-to-end tests of the programs share: a child process with
// its output gathered, an environment variable set for a while, and the
// screen's pixels read as colours.
#pragma once

#include <QImage>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/zqbchildprocess.h"
#include "tests/support/zqbxdriver.h"

namespace zqbtest::endtoend {

using TScreen = zqbtest::TXDriver::TScreen;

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

}  // namespace zqbtest::endtoend
