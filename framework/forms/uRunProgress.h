// The run watcher of the forms layer (see framework/data/uStatementRun.h):
// during a long statement the progress window (TkvProgressForm) keeps the
// application painting and its timers going, shows itself over the main
// window with the elapsed time once the statement has run for half a
// second, and its Cancel stops the statement. The window is made when a run
// first needs it and freed at the run's end, so a script of many short
// statements makes none.
//
// Threading: main thread only.
#pragma once

class TkvProgressForm;

// Installs the watcher (InstallGlobalDialogService calls it).
void InstallRunProgress();
// The window of the run going on (nullptr between runs and before it shows).
TkvProgressForm* RunProgressForm();
