// The raw-data grid that a database-bound SQL editor docks under itself
// ("Show raw data in Grid" with ShowGridInParent): the framework's data
// grid on a data source of its own over the editor's query.
// InstallDockedDataGrid installs it as the controls' docked-grid maker
// (uEditControls.h); the program calls it once at start-up.
//
// Threading: main thread only.
#pragma once

void InstallDockedDataGrid();
