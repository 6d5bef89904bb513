// The one Qt application of a benchmark binary: offscreen (unless the
// environment names another platform) in the Fusion style, made at the
// first call by whichever of the binary's benchmarks runs first.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace zqbbench {

inline void EnsureBenchApplication() {
  static int argc = 1;
  static char name[] = "zqb_bench";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance() != nullptr) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  setenv("QT_STYLE_OVERRIDE", "Fusion", 1);
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
}

}  // namespace zqbbench
