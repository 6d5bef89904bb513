// What the detail layouts of the "System Information" page reach of the
// utility's main window: its main SQL editor (generated SQL lands there),
// its page control, and the program-wide Dependencies latch. The main
// window implements IkvUtilityWindow and sets MainUtilityWindow while it
// is built, before it creates the detail layouts; until then it is nullptr
// and the layouts leave those calls out.
//
// Threading: main thread only.
#pragma once

#include <string>

class TControl;
class TkvPageControl;

class IkvUtilityWindow {
 public:
  virtual ~IkvUtilityWindow();
  // Puts aSQLStr into the main SQL editor (asking before it overwrites
  // a text there) and brings the "SQL Editor" page to the front.
  virtual void AddToSQLEdit(const std::u16string& aSQLStr) = 0;
  // The window's page control ("System Information", "SQL Editor", ...).
  virtual TkvPageControl* GetPageControl() = 0;
  // The main SQL editor (nullptr before it is made).
  virtual TControl* GetSQLEdit() = 0;
};

// The main window, once built (nullptr before and after).
extern IkvUtilityWindow* MainUtilityWindow;

// True until giving a Dependencies grid its SQL fails once; stays false
// for the rest of the run (the catalogue has no Dependencies view). The
// main window sets it to true when it is built.
extern bool DependenciesAvailable;
