// The business objects' windows on the GUI. InstallBusinessObjectViews puts
// behind the business layer (framework/business):
// - the resources' views (TkvResourceViews): a grid resource in a list-grid
//   window ("DataGrid" + its name without blanks and punctuation), a
//   rapid-entry resource in a rapid-entry window, a data-viewer resource in
//   a data viewer; each made on the resource's first run, owned by it and
//   reused, docked into the caller's control or in a window of its own
//   ("%d, %s", two thirds of the screen); a chart resource in its chart
//   panel (uCharts.h), a kanban board resource in its boards
//   (uKanbanBoards.h), a cube resource in its cube panel (uCubes.h).
//   Reports, work surfaces and scripts keep the business layer's "not available" answer until their
//   views exist;
// - the data viewers' "ResourcesID=" links (SetResourceRunner): the
//   resource runs for the viewer's table and record;
// - the business objects' search form (the forms layer's searchable list
//   window, "<table>SearchableListForm");
// - the resources cache as the grid windows' resource lookup;
// - the business objects' search grid (TkvBOSearchGrid): a saved search
//   shows in the table's view grid (TkvBOViewGrid, one per table, made on
//   first use and freed, with its page, at a disconnect). With a main
//   window (MainApp) the grid is a closeable page of its page control,
//   captioned with the table name, in the object's image and colour, whose
//   "&Close" returns to "System Entities"; without one the grid fills a
//   window of its own (caption the table name, two thirds of the screen)
//   whose "&Close" closes it.
//
// Threading: main thread only.
#pragma once

#include <string>

class TForm;
class TkvBOViewGrid;
class TkvResource;
class TObject;

// Idempotent.
void InstallBusinessObjectViews();
// The business layer's hooks of this unit taken back (the program's end,
// tests between cases).
void UninstallBusinessObjectViews();

// The view grid of that table's saved searches (nullptr until a search has
// shown), and its window of its own (nullptr while the grid is a page of the
// main window, or none).
TkvBOViewGrid* SearchViewGrid(const std::u16string& aTableName);
TForm* SearchViewGridWindow(const std::u16string& aTableName);
