// What each picture of the shared image lists shows (see uImageResourcesLogic.h).
#include "framework/views/uImageResourcesLogic.h"

#include <algorithm>
#include <iterator>

// A named namespace: the one-letter names below stay this file's own in a
// unity build.
namespace image_picture_table {

constexpr TImageListKind T = TImageListKind::Toolbar;
constexpr TImageListKind F = TImageListKind::Framework;
constexpr TImageListKind C = TImageListKind::Collection;
constexpr TImageListKind R = TImageListKind::Tree;
constexpr TPictureForm N = TPictureForm::Normal;
constexpr TPictureForm D = TPictureForm::Disabled;

// Sorted by list, then by position. The comment of a row names the
// captions and commands that use the position.
constexpr TImagePicture kTable[] = {
    // ---- Toolbar list ----
    {T, 0, u"window-close", N},               // "&Close" of every window's toolbar
    {T, 1, u"system-users", N},               // "List users connected to the DB now ... "
    {T, 2, u"edit-delete", N},                // "&Delete", "Delete Series", "Delete" (lists)
    {T, 3, u"edit-delete", D},
    {T, 4, u"list-add", N},                   // "&New", "Insert", "Add Series", "Create Function"
    {T, 5, u"list-add", D},
    {T, 6, u"dialog-ok-apply", N},            // "&Post", "&OK", "Post data to database"
    {T, 7, u"dialog-ok-apply", D},
    {T, 8, u"dialog-cancel", N},              // "C&ancel", "Undo"
    {T, 9, u"dialog-cancel", D},
    {T, 10, u"application-exit", N},          // "E&xit", "Exit"
    {T, 11, u"application-exit", D},
    {T, 12, u"edit-paste", N},                // "Paste", "Copy Selected", "Copy "ID" to clip-board", "E&xport"
    {T, 13, u"edit-paste", D},
    {T, 16, u"document-edit", N},             // "&Edit", "Alter Function", "View/Edit Record", "Rename"
    {T, 17, u"document-edit", D},
    {T, 19, u"dialog-messages", N},           // "Show/Hide System Messages"
    {T, 20, u"object-group", N},              // "Pick BusinessObject Type"
    {T, 24, u"view-list-icons", N},           // "Show Images Grid"
    {T, 26, u"document-print", N},            // "Print Grid", "P&rint / Export", "Print Contents"
    {T, 27, u"document-print", D},
    {T, 28, u"edit-find", N},                 // "&Search / Find", "Find &Next", "F&ind"
    {T, 29, u"edit-find", D},
    {T, 30, u"media-playback-start", N},      // "Execute SQL Statement(s)", "Act&ions", "Activate"
    {T, 31, u"media-playback-start", D},
    {T, 32, u"text-x-sql", N},                // "SQL", "Actions", "Generate INSERT SQL", "Clear messages"
    {T, 33, u"text-x-sql", D},
    {T, 34, u"view-visible", N},              // "&View", "Visible Columns", "&Larger"
    {T, 35, u"view-visible", D},
    {T, 36, u"table", N},                     // "Show raw data in Grid", "&Grid Items", table pages
    {T, 37, u"table", D},
    {T, 40, u"view-list-details", N},         // "Detail data", "Show Diagram Navigator"
    {T, 41, u"view-list-details", D},
    {T, 42, u"view-process-tree", N},         // "View Dependencies for this table"
    {T, 46, u"help-contents", N},             // "Help", "Show Help for ..."
    {T, 47, u"help-contents", D},
    {T, 48, u"view-refresh", N},              // "Re&fresh", "Refresh Tree", "Refresh Database-treeview"
    {T, 49, u"view-refresh", D},
    {T, 54, u"configure", N},                 // "&Options"
    {T, 55, u"configure", D},
    {T, 56, u"insert-image", N},              // "Images", "Load Image", "Add Image from disk"
    {T, 57, u"insert-image", D},
    {T, 58, u"document-open", N},             // "Files", "Load SQL File From Disk", "&Open", "&Import"
    {T, 59, u"document-open", D},
    {T, 60, u"document-save", N},             // "&Save", "Save SQL Statement to Disk", "Save Settings"
    {T, 61, u"document-save", D},
    {T, 62, u"view-calendar", N},             // "Change Date of this record"
    {T, 64, u"edit-find-replace", N},         // "Find and &Replace"
    {T, 65, u"edit-find-replace", D},
    {T, 66, u"edit-delete-remove", N},        // "&Delete selected image", "Close/Hide"
    {T, 70, u"document-properties", N},       // "Page &Setup", "Show cube settings", report items
    {T, 71, u"view-list-text", N},            // "Data &Lists"
    {T, 72, u"draw-text", N},                 // "Edit Text", "Add From Template", "Set Title Text"
    {T, 80, u"zoom-original", N},             // "Zoom", "100%", "&+", "&-", the quick filter's run
    {T, 81, u"zoom-original", D},
    {T, 82, u"preferences-desktop-font", N},  // "Font", "Choose a font for this window"
    {T, 83, u"preferences-desktop-font", D},
    {T, 84, u"edit-copy", N},                 // "Copy"
    {T, 88, u"image-x-generic", N},           // the "Images" page
    {T, 90, u"distribute-graph", N},          // the "DB Modeller" page
    {T, 101, u"expand-all", N},               // a tree's "Exp&and"
    {T, 102, u"collapse-all", N},             // a tree's "Coll&apse" (its expand button, the tree expanded)
    {T, 103, u"edit-reset", N},               // "Reset configuration-settings for this Grid Search"
    {T, 105, u"document-new", N},             // "Add", "&New Items", "Add New search", "Clear SQL"
    {T, 106, u"document-new", D},
    {T, 107, u"view-list-icons", N},          // "Show &Thumbnails", a table's page of fields
    {T, 108, u"view-list-icons", D},
    {T, 109, u"tag", N},                      // "Show / Hide Marks"
    {T, 113, u"go-first", N},                 // "&First"
    {T, 114, u"go-first", D},
    {T, 115, u"go-last", N},                  // "&Last"
    {T, 116, u"go-last", D},
    {T, 117, u"go-previous", N},              // "&Prior", "Back"
    {T, 118, u"go-previous", D},
    {T, 119, u"go-next", N},                  // "&Next", "Forward"
    {T, 120, u"go-next", D},
    {T, 128, u"view-history", N},             // "&Audit Trail", "Pop Out" (message log)
    {T, 129, u"view-history", D},
    {T, 133, u"draw-brush", N},               // the chart's "&Design"
    {T, 137, u"code-class", N},               // "Create Business Object", "Open BusinessObjects edit-form"
    {T, 142, u"expand-all", N},               // "Expand/Collapse", "Collapse Comments"
    {T, 144, u"align-vertical-bottom", N},    // "Bottom"
    {T, 145, u"align-horizontal-left", N},    // "Left"
    {T, 146, u"align-horizontal-right", N},   // "Right"
    {T, 147, u"align-vertical-top", N},       // "Top"
    {T, 148, u"color-picker", N},             // "Pick Color", "&Color", "Non-standard colours"
    {T, 154, u"document-preview", N},         // "Export to Acrobat PDF", "Show data in Data-viewer"
    {T, 155, u"document-edit", N},            // "Edit this search", "View / Edit Document Markup"
    {T, 167, u"zoom-fit-best", N},            // "Zoom To Fit", "&Set Window Height", "Crop Image"
    {T, 169, u"view-list-tree", N},           // "Show SQL Plan / Optimization"
    {T, 170, u"tools", N},                    // "Repair Table"
    {T, 171, u"configure-toolbars", N},       // "&Customize Toolbar"
    {T, 177, u"process-stop", N},             // "Disconnect All", "Stop Editing Diagram", "&Cancel"
    {T, 178, u"zoom-in", N},                  // "Zoom In", the larger font
    {T, 179, u"zoom-out", N},                 // "Zoom Out", the smaller font
    {T, 180, u"format-text-bold", N},         // "Set Font Bold", "&Font", "Show / Hide Legend"
    {T, 181, u"view-filter", N},              // "Filter Data", "Filter"
    {T, 182, u"view-filter", D},
    {T, 183, u"text-html", N},                // "Export to Webpage"
    {T, 185, u"x-office-spreadsheet", N},     // "Export to Excel"
    {T, 190, u"object-rotate-right", N},      // "Rotate Image", "Prepare [F7]", "Reload Data from BO DB table"
    {T, 195, u"run-build", N},                // "Test SQL", "Run System Tests"
    {T, 197, u"code-block", N},               // "Reverse engineer this BusinessObject to SQL"
    {T, 198, u"network-server", N},           // "Show Server Settings"
    {T, 204, u"view-process-users", N},       // "Show Server Sessions Grid"
    {T, 205, u"view-process-users", D},
    {T, 206, u"document-open-recent", N},     // "Recent &Items"
    {T, 207, u"document-open-recent", D},
    {T, 218, u"speedometer", N},              // "Optimize Table"
    {T, 219, u"office-chart-line", N},        // "Show Monitoring Charts", "&Dashboards"
    {T, 220, u"edit-delete", N},              // "Drop Table / View", "Drop Function", the quick filter's clear
    {T, 221, u"run-build-file", N},           // "Run Database-Change Script"
    {T, 222, u"dialog-information", N},       // the chart's record count
    {T, 223, u"tab-close", N},                // "Close tab", "Close open Tables, Views and ..."
    {T, 236, u"split", N},                    // "Split "><" tags"
    {T, 243, u"format-fill-color", N},        // "Background Colour", "Shape Color", "Line Color"
    {T, 265, u"view-pim-tasks", N},           // "Show Pending Updates"
    {T, 266, u"view-pim-tasks", D},
    {T, 272, u"document-import", N},          // "Import Document"
    {T, 273, u"format-list-ordered", N},      // "NumberedList"
    {T, 274, u"format-list-unordered", N},    // "BulletList"
    {T, 275, u"insert-link", N},              // "URL", "Add Link at the Cursor"
    {T, 276, u"insert-link", D},
    {T, 284, u"office-chart-area", N},        // "Chart Type", "Show &Area Chart" (the cube's chart)
    {T, 285, u"office-chart-bar-stacked", N},  // "Stack Type", "Stack &Side by Side"
    {T, 289, u"format-border-set-all", N},    // "Format Cells" (the cube's grid)
    {T, 290, u"settings-configure", N},       // "Show Registry Settings Utility"
    {T, 292, u"office-chart-bar", N},         // "&Toggle Cube/Chart"
    {T, 294, u"link", N},                     // "Links"
    {T, 295, u"color-mode-invert-text", N},   // "Switch Style Light / Dark"
    {T, 299, u"backup", N},                   // "Backup Database"
    {T, 301, u"document-revert", N},          // "Restore Database"
    {T, 318, u"text-x-sql", N},               // the "SQL Editor" page, "[ + ]" (a new SQL editor)
    {T, 319, u"documentinfo", N},             // the "System Information" page, "Reverse Engineer Database"
    {T, 320, u"view-statistics", N},          // the "Monitoring" page
    {T, 327, u"window-new", N},               // "&Pop out", "Pop Out"
    {T, 338, u"align-vertical-center", N},    // "Centre Vertically"
    {T, 339, u"align-horizontal-center", N},  // "Centre Horizontally"
    {T, 340, u"object-order-front", N},       // "Bring To Front"
    {T, 341, u"object-order-back", N},        // "Send To Back"
    {T, 343, u"edit-redo", N},                // "Redo"
    {T, 344, u"edit-undo", N},                // "Undo"
    {T, 345, u"show-grid", N},                // "Show / Hide Grid"
    {T, 346, u"object-stroke-style", N},      // "Line Style"
    {T, 347, u"edit-opacity", N},             // "Transparency"
    {T, 348, u"draw-line", N},                // "Line Width"
    {T, 349, u"dialog-layers", N},            // "Shadow"
    {T, 350, u"edit-cut", N},                 // "Cut"
    {T, 352, u"vcs-diff", N},                 // "Create "AlterSQL" to reverse engineer changes ..."
    {T, 364, u"tag", N},                      // "TAGS PRESENT IN THIS DATA"

    // ---- Framework list ----
    {F, 29, u"office-report", N},                // resource "Report"
    {F, 31, u"table", N},                        // resource "Grid"
    {F, 32, u"list-add", N},                     // "Add new " + the object's table
    {F, 33, u"document-preview", N},             // resource "Dataviewer"
    {F, 34, u"call-start", N},                   // "Phones"
    {F, 35, u"view-pim-contacts", N},            // "Addresses", "EmailAddresses"
    {F, 40, u"office-chart-bar", N},             // resource "Chart"
    {F, 42, u"gnumeric-pivottable", N},          // resource "Cube"
    {F, 48, u"view-list-tree", N},               // resource "Treeview"
    {F, 89, u"view-pim-notes", N},               // "View Comments and FileNotes"
    {F, 95, u"text-x-script", N},                // "Edit "Post" Script"
    {F, 96, u"text-x-script", D},
    {F, 98, u"edit-comment", N},                 // "Comments"
    {F, 123, u"printer", N},                     // "Printer &Setting"
    {F, 135, u"code-block", N},                  // resource "Tree", "Custom Resource" and the others
    {F, 137, u"edit-copy", N},                   // "Duplicate this record"
    {F, 143, u"application-pdf", N},             // resources "Save PDF", "Email PDF"
    {F, 144, u"link", N},                        // "View Linked Records"
    {F, 145, u"view-calendar-tasks", N},         // resource "Kanban Board"
    {F, 147, u"document-edit", N},               // "&Edit Record"
    {F, 148, u"window-close", N},                // "&Close" of the rapid-entry grid
    {F, 149, u"window-close", D},
    {F, 158, u"dialog-ok-apply", N},             // "&Post" of the rapid-entry grid
    {F, 159, u"application-x-executable-script", N},  // resource "Pascal Script Action"
    {F, 164, u"view-refresh", N},                // "Fetch", "Refresh data"
    {F, 165, u"view-refresh", D},
    {F, 167, u"view-pim-journal", N},            // "FileNotes"
    {F, 168, u"document-save-as", N},            // "Save contents to File"
    {F, 177, u"zoom-original", N},               // "Zoom In or Out"
    {F, 180, u"distribute-graph", N},            // resources "WorkSurface", "Calendar WorkSurface"
    {F, 181, u"office-chart-line-forecast", N},  // "Insert New Forecasts Linked to ..."
    {F, 182, u"document-export", N},             // "Export data from "%s""
    {F, 184, u"x-office-spreadsheet", N},        // resources "Save Excel", "Save CSV", "Email CSV"
    {F, 186, u"edit-table-insert-row-below", N},  // resource "Rapid Entry Grid"

    // ---- Collection ----
    {C, 0, u"server-database", N},  // the program's picture (the about window)
    {C, 5, u"edit-find", N},        // the find, replace and confirm-replace dialogs

    // ---- Tree list ----
    {R, 1, u"server-database", N},          // a database: "Data", "SystemDB", "Other Databases"
    {R, 3, u"code-function", N},            // "Functions/Procedures"
    {R, 4, u"table", N},                    // "Tables", "Framework Tables", "Other Tables"
    {R, 6, u"visibility", N},               // "Views"
    {R, 11, u"code-class", N},              // "Business Objects"
    {R, 12, u"settings-configure", N},      // the session settings button
    {R, 13, u"network-connect", N},         // "Connect"
    {R, 14, u"network-server-database", N},  // "Ulmex Database Treeview"
};

constexpr bool Before(const TImagePicture& a, const TImagePicture& b) {
  return a.List != b.List ? a.List < b.List : a.Index < b.Index;
}

constexpr bool TableIsSorted() {
  for (size_t i = 1; i < std::size(kTable); ++i)
    if (!Before(kTable[i - 1], kTable[i])) return false;
  return true;
}
static_assert(TableIsSorted(), "the picture table is sorted by list and position, one row each");

}  // namespace image_picture_table

using image_picture_table::Before;
using image_picture_table::kTable;

int32_t ImageListCount(TImageListKind aList) {
  switch (aList) {
    case TImageListKind::Toolbar:
      return 367;
    case TImageListKind::Framework:
      return 187;
    case TImageListKind::Collection:
      return 38;
    case TImageListKind::Tree:
      return 16;
  }
  return 0;
}

int32_t ImageListSize(TImageListKind aList) { return aList == TImageListKind::Collection ? 64 : 16; }

std::span<const TImagePicture> ImagePictureTable() { return {kTable, std::size(kTable)}; }

const TImagePicture* ImagePictureOf(TImageListKind aList, int32_t aIndex) {
  const TImagePicture key{aList, aIndex, nullptr, TPictureForm::Normal};
  const TImagePicture* end = kTable + std::size(kTable);
  const TImagePicture* at = std::lower_bound(kTable, end, key, Before);
  return at != end && at->List == aList && at->Index == aIndex ? at : nullptr;
}

std::u16string ImageIconName(TImageListKind aList, int32_t aIndex) {
  const TImagePicture* p = ImagePictureOf(aList, aIndex);
  return p != nullptr ? std::u16string(p->IconName) : std::u16string();
}
