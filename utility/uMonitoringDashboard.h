// The utility's monitoring dashboard: the page "Monitoring" of the main
// window, a dashboard of three charts and one grid over the engine's
// Configuration tables: memory use per user (a pie) and per table, the
// objects holding more than two server session locks, and the error log.
// Its panels and series are built in; it has no Resources rows and stores
// nothing unless a developer saves an arrangement. The built-in
// arrangement puts the error-log grid above the locks chart on the left,
// the two memory charts on the right. Outside developer mode the charts'
// "&Design" buttons are hidden and "Customize and arrange fields" is off.
// Made with no database connected it stays without panels.
//
// Threading: main thread only; the data are read when the page is made and
// each time the command is used again (no timer).
#pragma once

#include <string>

#include "framework/views/uDashboards.h"

class TMonitoringDashboard : public TkvDashboard {
  ZQB_CLASS(TMonitoringDashboard, TkvDashboard)
 public:
  explicit TMonitoringDashboard(TControl* aOwner);

  // The panels' SQL and series texts and the built-in arrangement.
  static const char16_t* const kUserMemorySQL;
  static const char16_t* const kUserMemorySeries;
  static const char16_t* const kTableMemorySQL;
  static const char16_t* const kTableMemorySeries;
  static const char16_t* const kLocksSQL;
  static const char16_t* const kLocksSeries;
  static const char16_t* const kErrorLogSQL;
  static std::u16string BuiltInArrangement();
};
