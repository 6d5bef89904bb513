// The rules of the business-object grids that need no window: the input
// controls the grid search panel builds for a saved search (the macros are
// read by the one scanner of framework/forms/uSQLPromptMacrosLogic.h), the
// panel's sizes and line texts, and the view grid's settings name, refusal,
// title, notices and edit-history text.
//
// Threading: re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/forms/uSQLPromptMacrosLogic.h"

inline constexpr char16_t kSearchButtonCaption[] = u"Search";
inline constexpr char16_t kClearSearchButtonCaption[] = u"Clear Search";
inline constexpr char16_t kBasicSearch[] = u"Basic Search";
inline constexpr char16_t kAllRecords[] = u"All Records";
inline constexpr char16_t kNoSearchSelected[] = u"No search yet selected";
inline constexpr char16_t kSearchesNotFormatted[] = u"Sorry the \"Searches\" data-table is not correctly formatted";
inline constexpr char16_t kResetSearchQuestion[] =
    u"Reset Configuration Settings for the layout of this Grid so that it returns to the default. \r\nAre you sure?";
inline constexpr char16_t kResetSearchDone[] = u"Done: Grid should load correctly on the next re-start";
inline constexpr char16_t kNoLUResource[] =
    u"No Database Resource has been created for %s, please tell the system administrator to create one";
inline constexpr char16_t kNoEOListScript[] =
    u"No BusinessObject DisplayScript Resource has been created for %s, please tell the system administrator to "
    u"create one ERR: uGrids 608";
inline constexpr char16_t kNoBOListScript[] =
    u"No BusinessObject DisplayScript Resource has been created for %s, please tell the system administrator to "
    u"create one ERR: uGrids 662";
inline constexpr char16_t kViewGridNoSecurity[] = u"You do not have adequate security to view this part of the database";
inline constexpr char16_t kViewGridNoSQL[] = u"No SQL provided for Grid \"%s\"";
inline constexpr char16_t kViewGridNoRecords[] = u"No Records Returned ... ";
inline constexpr char16_t kAddDataCaption[] = u"Add data-record to this grid";
inline constexpr char16_t kAddDataQuestion[] = u"Add data record to \"%s\"?";
inline constexpr char16_t kChildGridNoSQL[] =
    u"No SQL Resources supplied to activate data of this grid with the ID you have clicked.";
inline constexpr char16_t kChildGridNoRecordID[] = u"Unable to locate a Record-ID";

// The panel's height with no input controls.
inline constexpr int32_t kSearchPanelBaseHeight = 108;

// One input control of a search, in the order the panel builds them.
struct TkvSearchControlPlan {
  TkvMacroKind Kind = TkvMacroKind::Str;
  std::u16string Name;
  std::u16string Caption;
  std::u16string Hint;
  // Status and Types: the combo's SQL. LU: the resource, EO and BO: the
  // table (the SQL is looked up when the control is made).
  std::u16string SQL;
  std::u16string Source;
  // The height the control adds to the panel (40; 56 for a date edit).
  int32_t Height = 40;
};

struct TkvSearchPanelPlan {
  std::vector<TkvSearchControlPlan> Controls;
  // A "[LUTypes" macro without both names (its message shown, no further
  // Types controls).
  bool TypesMalformed = false;
  // ControlsHeight once every control is made (108 plus each one's).
  int32_t ControlsHeight = kSearchPanelBaseHeight;
};

// The controls of aSQL: kind after kind in the order "[MinDate",
// "[MaxDate", "[STR", "[NUM", "[LUSTR", "[LUStatus", "[LUTypes", "[LU ",
// "[EO ", "[BO ", within a kind by occurrence, one per name (each date edit
// once). An unclosed macro ends the scan, so it builds nothing and never
// loops.
TkvSearchPanelPlan PlanSearchPanel(const std::u16string& aSQL);
// Lines x 20 + ControlsHeight + 55.
int32_t SearchPanelHeight(int32_t aLines, int32_t aControlsHeight);
// A line of the tick list: name, TAB, description.
std::u16string SearchLineText(const std::u16string& aName, const std::u16string& aDescription);
// The text before the line's TAB; "" when no TAB follows its first
// character.
std::u16string SearchLineName(const std::u16string& aLine);
// Whether the line, with a blank put in front, contains aSearchName.
bool SearchLineMatches(const std::u16string& aLine, const std::u16string& aSearchName);

// The view grid's settings name: the cleaned table name + "ViewGrid".
std::u16string ViewGridIniName(const std::u16string& aTableName);
// A search is refused when the object's level reaches the user's.
bool ViewGridRefuses(int32_t aObjectLevel, int32_t aUserLevel);
// "%s - %s. %s. %d records. " with a parameter description, else
// "%s - %s. %d records. ".
std::u16string ViewGridTitle(const std::u16string& aTableName, const std::u16string& aSearchName,
                             const std::u16string& aDescription, int32_t aRecordCount);
// "-" + table + "- " + LF CR + name + " grid-view loaded".
std::u16string ViewGridLoadedNotice(const std::u16string& aTableName, const std::u16string& aSearchName);
// "Search " + name with the characters 39 to 238 of that text removed.
std::u16string ViewGridHistoryText(const std::u16string& aSearchName);
