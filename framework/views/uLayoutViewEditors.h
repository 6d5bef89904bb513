// The content views' editors of the data-bound layouts: installs the
// makers the layouts place for HTML fields, ID lists and record lists
// (uDataLayouts.h, TkvLayoutViewEditors). Idempotent; done when the program starts.
//
// Threading: main thread only.
#pragma once

void InstallLayoutViewEditors();
