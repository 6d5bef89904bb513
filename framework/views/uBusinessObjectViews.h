// The business objects' windows on the GUI. InstallBusinessObjectViews puts
// behind the business layer (framework/business):
// - the resources' views (TkvResourceViews): a grid resource in a list-grid
//   window ("DataGrid" + its name without blanks and punctuation), a
//   rapid-entry resource in a rapid-entry window, a data-viewer resource in
//   a data viewer; each made on the resource's first run, owned by it and
//   reused, docked into the caller's control or in a window of its own
//   ("%d, %s", two thirds of the screen). Charts, cubes, kanban boards,
//   reports, work surfaces and scripts keep the business layer's "not
//   available" answer until their views exist;
// - the data viewers' "ResourcesID=" links (SetResourceRunner): the
//   resource runs for the viewer's table and record;
// - the business objects' search form (the forms layer's searchable list
//   window, "<table>SearchableListForm");
// - the resources cache as the grid windows' resource lookup.
//
// Not installed here: the business objects' search grid (TkvBOSearchGrid),
// which the main window's pages provide.
//
// Threading: main thread only.
#pragma once

class TkvResource;
class TObject;

// Idempotent.
void InstallBusinessObjectViews();
// The business layer's hooks of this unit taken back (the program's end,
// tests between cases).
void UninstallBusinessObjectViews();
