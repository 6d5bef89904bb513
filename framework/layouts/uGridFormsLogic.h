// The rules of the grid windows that need no window: when the client-
// dataset grid runs its SQL text (at once, with its parameter ID, or not
// yet), the record table of a rapid-entry row, when the "&Post" script is
// worth a button, the windows' names and the windows' texts.
//
// Threading: re-entrant.
#pragma once

#include <cstdint>
#include <string>

inline constexpr char16_t kCDSGridNoSQLMessage[] =
    u"No SQL Resources supplied to activate data of this grid with the ID you have clicked.";
inline constexpr char16_t kCDSGridRefreshQuestion[] = u"Dataset is modified, ignore these changes, and refresh?";
inline constexpr char16_t kGridFormNoReportMessage[] =
    u"Unable to find report being added to the Grid-form, exiting. ERR uGridForms 284";
inline constexpr char16_t kGridFormPostCaption[] = u"&Post";
inline constexpr char16_t kGridFormPostHint[] = u"Click to post data changes to the database.";
inline constexpr char16_t kGridFormPostedNotice[] = u"action complete for \"%s\"";
inline constexpr char16_t kGridFormClosedNotice[] = u"action complete";
inline constexpr char16_t kGridFormCloseQuestion[] = u"Data not posted, close anyway?";
inline constexpr char16_t kRapidEntryFetchCaption[] = u"Fetch";
inline constexpr char16_t kRapidEntryFetchHint[] = u"Click to refresh data";
inline constexpr char16_t kRapidEntryEditScriptCaption[] = u"Edit \"Post\" Script";
inline constexpr char16_t kRapidEntryNoScriptEngine[] =
    u"No script engine is installed to run the \"Post\" script; nothing was posted.";
inline constexpr char16_t kChartGridFormName[] = u"ChartGridForm";
inline constexpr char16_t kCubeDataGridFormName[] = u"CubeDataGridForm";
inline constexpr int32_t kRapidEntryShowRecordTag = 101;
inline constexpr int32_t kGridFormPostImage = 6;
inline constexpr int32_t kRapidEntryPostImage = 158;
inline constexpr int32_t kRapidEntryFetchImage = 164;
inline constexpr int32_t kRapidEntryCloseImage = 148;
inline constexpr int32_t kRapidEntryEditScriptImage = 95;
// The picture of a "Rapid Entry Grid" resource in the framework icons.
inline constexpr int32_t kRapidEntryResourceImage = 186;

// What the client-dataset grid does with a new SQL text.
enum TCDSGridRun : int32_t {
  cdsClear,      // no upper-case SELECT: the text is dropped, the query closed
  cdsRunNow,     // run as it is
  cdsRunWithID,  // run formatted with the parameter ID, then close the query
  cdsWait,       // placeholders and no parameter ID yet: nothing runs
};
// Text without " %" and " [" (or SimpleOpen) runs at once; otherwise with a
// parameter ID above 0; otherwise it waits.
TCDSGridRun CDSGridRunPlan(const std::u16string& Text, int32_t ParamID, bool SimpleOpen);
// RefreshData: a text without a parameter ID (below 1) and without " %"
// runs as it is, a text with a parameter ID above 0 formatted with it;
// anything else does nothing (cdsWait).
TCDSGridRun CDSGridRefreshPlan(const std::u16string& Text, int32_t ParamID);

// The record table of a rapid-entry row: LinkTable when the row has that
// field, else TableName when it has that one, else the resource's target.
std::u16string RapidEntryRecordTable(bool HasLinkTable, const std::u16string& LinkTable, bool HasTableName,
                                     const std::u16string& TableName, const std::u16string& TargetTable);
// "&Post" is offered only for a script longer than 8 characters.
bool RapidEntryPostOffered(const std::u16string& Script);
// "RapidEntryGridForm" + the resource ID in decimal.
std::u16string RapidEntryWindowName(int32_t ResourceID);
// "Show " + the record table + " record".
std::u16string RapidEntryShowRecordCaption(const std::u16string& RecordTable);

// The size of a kept grid window of the grid-window service on a screen of
// Width x Height: the raw-data grid two thirds both ways, any other half
// the width and the whole height.
void GridWindowSize(const std::u16string& Name, int32_t ScreenWidth, int32_t ScreenHeight, int32_t& Width,
                    int32_t& Height);
inline constexpr char16_t kRawDataGridName[] = u"SyntaxRawDataGrid";
