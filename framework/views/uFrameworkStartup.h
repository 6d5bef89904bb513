// The framework's start-up: every service its windows reach through the
// layers below installed at once, before the first window opens. A program
// built on the framework (the database utility, an application's host)
// calls InstallFrameworkWindows once after making its application object;
// the business objects and their record windows come later, per log-on
// (InstallBusinessObjects, InstallBusObjForms).
//
// What it installs: the dialog service and the forms' services, the image
// lists, the layouts' editors, the docked grid, the grid windows, the
// message log, the help system, the framework's pick windows and tab
// holders, the layouts' parameter and memo windows, the data viewers (a
// record window's Details page), the business objects' views (resources,
// searches, search grids), the dashboards a record's Dashboards menu runs
// and the resources a tree's panel runs.
//
// Threading: main thread only.
#pragma once

// Idempotent: a second call changes nothing.
void InstallFrameworkWindows();
