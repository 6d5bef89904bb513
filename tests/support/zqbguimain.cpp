// The main of the GUI test binaries: a fixed environment (the offscreen
// platform unless one is given, as the screenshot tests give xcb; Fusion,
// scale 1, 96 dpi fonts, UTC, C.UTF-8), a fresh configuration folder per
// test (ULMEX_CONFIG_DIR, removed after the test), then the QApplication
// and GoogleTest.
#include <gtest/gtest.h>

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
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new TConfigFolderPerTest);
  TGuiApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
