// The rules of the ID-list viewers without a window: the ID list text
// (record IDs separated by commas, blanks around an ID ignored, one
// trailing comma dropped), the text the pick window writes back (one
// blank, the IDs joined by ", ", one blank), the content query made from a
// table's list script (" WHERE ID IN (...) " just before its first
// "ORDER BY " when that stands after the first character, else at the
// end), the viewers' fixed contents and the "ID List Style Sheet".
//
// An ID list that holds anything but whole numbers is refused as a whole:
// only numbers the viewer itself writes ever reach an SQL text.
//
// Threading: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The content of a viewer whose data or query failed.
extern const char16_t kIDListProblemContent[];
// The content of a bound viewer whose field holds no ID.
extern const char16_t kIDListNoRecordsContent[];
// The link address of that content.
extern const char16_t kIDListNoRecordsHref[];
// The placeholder of the content query's WHERE part.
extern const char16_t kIDListWhereText[];

// The IDs of aText in order; False (aIDs empty) when an item between the
// commas is not a whole number. Empty items (blanks, a trailing comma)
// count as none.
bool ParseIDList(const std::u16string& aText, std::vector<int32_t>& aIDs);
// "3,7" from 3 and 7 (the IN list of the content query).
std::u16string IDsInList(const std::vector<int32_t>& aIDs);
// " 3, 7 " from 3 and 7: what the pick window's choice is stored as.
std::u16string IDListFieldText(const std::vector<int32_t>& aIDs);
// aScript with aText just before its first "ORDER BY " when that stands
// after the script's first character, else aText appended.
std::u16string InsertBeforeOrderBy(const std::u16string& aScript, const std::u16string& aText);
// The content query for aIDs: the list script with " WHERE ID IN (<ids>) "
// placed as InsertBeforeOrderBy places it.
std::u16string IDListContentSQL(const std::u16string& aListScript, const std::vector<int32_t>& aIDs);
// The "ID List Style Sheet": Calibri 14px on #EEEECC, line height 120%,
// margin 4px and padding 2px for every element; links padding 0px and
// margin -2px; bold text padding -2px, margin 0px; h1 24px bold (top margin
// 10px), h2 22px bold (top margin 4px). Its first line is the comment
// "<!-- ID List Style Sheet -->".
std::u16string IDListStyleSheet();
