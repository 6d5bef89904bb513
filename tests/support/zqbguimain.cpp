// The main of the GUI test binaries: a fixed environment (the offscreen
// platform unless one is given, as the screenshot tests give xcb; Fusion,
// scale 1, 96 dpi fonts, UTC, C.UTF-8), a fresh configuration folder per
// test (ULMEX_CONFIG_DIR, removed after the test), Qt's runtime folder
// (XDG_RUNTIME_DIR, when not given: one of this process, removed at its
// end), then the QApplication and GoogleTest.
#include <gtest/gtest.h>

#include <QThreadPool>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/gui/zqbguiapp.h"

namespace {

class TConfigFolderPerTest : public testing::EmptyTestEventListener {
 public:
  void OnTestStart(const testing::TestInfo&) override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zqbgui-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) {
      FFolder = pattern;
      ::setenv("ULMEX_CONFIG_DIR", FFolder.c_str(), 1);
    }
  }
  void OnTestEnd(const testing::TestInfo&) override {
    std::error_code ec;
    if (!FFolder.empty()) std::filesystem::remove_all(FFolder, ec);
    FFolder.clear();
  }

 private:
  std::string FFolder;
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_STYLE_OVERRIDE", "Fusion", 1);
  ::setenv("QT_SCALE_FACTOR", "1", 1);
  ::setenv("QT_FONT_DPI", "96", 1);
  ::setenv("TZ", "UTC", 1);
  ::setenv("LC_ALL", "C.UTF-8", 1);
  ::tzset();
  // Without XDG_RUNTIME_DIR Qt makes TMPDIR/runtime-<user> and leaves it.
  std::string runtime;
  const char* given = std::getenv("XDG_RUNTIME_DIR");
  if (given == nullptr || *given == '\0') {
    const char* tmp = std::getenv("TMPDIR");
    runtime = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") + "/zqbguirun-XXXXXX";
    if (::mkdtemp(runtime.data()) != nullptr) {
      ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    } else {
      runtime.clear();
    }
  }
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new TConfigFolderPerTest);
  int status = 0;
  {
    TGuiApplication app(argc, argv);
    status = RUN_ALL_TESTS();
    // The pool's threads (pictures decoded aside, say) end before the exit's
    // leak check stops every thread: one still ending then can bring the
    // check itself down.
    QThreadPool::globalInstance()->waitForDone();
  }
  std::error_code ec;
  if (!runtime.empty()) std::filesystem::remove_all(runtime, ec);
  return status;
}
