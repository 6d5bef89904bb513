// The GUI benchmarks' application: made offscreen at the first call and
// never destroyed. Qt tears its own statics down at exit before a static
// application object's destructor would run, which then crashes.
#pragma once

#include <QCoreApplication>

#include <cstdlib>

#include "platform/gui/zqbguiapp.h"

namespace zqbbench {

inline void EnsureGuiApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "zqb_bench";
  static char* argv[] = {name, nullptr};
  static TGuiApplication* app = new TGuiApplication(argc, argv);
  (void)app;
}

}  // namespace zqbbench
