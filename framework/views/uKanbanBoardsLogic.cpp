// The kanban boards' rules without a window (see uKanbanBoardsLogic.h).
#include "framework/views/uKanbanBoardsLogic.h"

#include <cstdlib>

#include "platform/core/zqbsysutils.h"

namespace {

// Builds the boards' SQL texts and works out their places from plain values, without touching a
// database or a window. KanbanCardSQL leaves %d marks in its text, and KanbanFillCardSQL later
// fills them by position, so the two must agree on their order. Names and texts go in through
// quoting helpers that double the inner quote: O'Neil becomes 'O''Neil'.
std::u16string Literal(const std::u16string& aText) {
  std::u16string r = u"'";
  for (char16_t c : aText) r += c == u'\'' ? std::u16string(u"''") : std::u16string(1, c);
  return r + u"'";
}

std::u16string Identifier(const std::u16string& aName) {
  std::u16string r = u"\"";
  for (char16_t c : aName) r += c == u'"' ? std::u16string(u"\"\"") : std::u16string(1, c);
  return r + u"\"";
}

std::u16string Number(int64_t aValue) { return ZQBFromUtf8(std::to_string(aValue)); }

void ReplaceAll(std::u16string& aText, const std::u16string& aWhat, const std::u16string& aBy) {
  // The search goes on behind the inserted text, so a replacement that contains aWhat is not
  // replaced again. aWhat must not be empty.
  for (size_t at = aText.find(aWhat); at != std::u16string::npos; at = aText.find(aWhat, at + aBy.size()))
    aText.replace(at, aWhat.size(), aBy);
}

}  // namespace

std::u16string KanbanStatusSQL(const std::u16string& aTableName) {
  return u" SELECT ID, FullName  FROM Status  WHERE UPPER(LinkTable) = UPPER(" + Literal(aTableName) +
         u")  ORDER BY FullName ";
}

std::u16string KanbanConstraintSQL(const std::u16string& aTableName, const std::u16string& aLinkTable) {
  return u" SELECT EnforcingIndex FROM Information.Constraints  WHERE TableName = " + Literal(aTableName) +
         u"   AND TargetTable = " + Literal(aLinkTable) + u" ";
}

std::u16string KanbanMasterWhereSQL(const std::u16string& aColumn) {
  if (aColumn.empty()) return u"";
  return u" WHERE " + Identifier(aColumn) + u" = %d ";
}

std::u16string KanbanCardSQL(const std::u16string& aDisplayScript, const std::u16string& aMasterWhereSQL,
                             bool aExcludeCompleteRecords, const std::u16string& aFilterCurrentUserFieldName) {
  const std::u16string place = u"WHERE ID = %d";
  // The match is exact, including case and spaces. An empty result tells Execute that the script
  // cannot be used.
  if (aDisplayScript.find(place) == std::u16string::npos) return u"";
  std::u16string by;
  // The master's condition comes before the status, because KanbanFillCardSQL gives the first mark
  // to the master.
  if (!aMasterWhereSQL.empty())
    by = aExcludeCompleteRecords ? aMasterWhereSQL + u" AND StatusID = %d AND Complete = false "
                                 : aMasterWhereSQL + u"\r AND StatusID = %d";
  else
    by = aExcludeCompleteRecords ? u"\rWHERE StatusID = %d AND Complete = false " : u"\rWHERE StatusID = %d";
  std::u16string r = aDisplayScript;
  ReplaceAll(r, place, by);
  if (!aMasterWhereSQL.empty() && !aFilterCurrentUserFieldName.empty())
    r += u"\r AND " + Identifier(aFilterCurrentUserFieldName) + u" = [CurrentUser] ";
  return r;
}

std::u16string KanbanFillCardSQL(const std::u16string& aCardSQL, bool aMasterBound, int32_t aMasterID,
                                 int32_t aStatusID) {
  // The places in order: a master-bound query's first is the master's.
  std::u16string r;
  bool first = true;
  for (size_t i = 0; i < aCardSQL.size(); ++i) {
    if (aCardSQL.compare(i, 2, u"%d") == 0) {
      // With master 7 and status 3 a bound query gets 7, then 3; an unbound one gets 3 everywhere.
      r += Number(aMasterBound && first ? aMasterID : aStatusID);
      first = false;
      ++i;
    } else {
      r += aCardSQL[i];
    }
  }
  return r;
}

std::u16string KanbanUpdateSQL(const std::u16string& aTableName, int32_t aStatusID,
                               const std::vector<std::u16string>& aIDs) {
  std::u16string list;
  for (const std::u16string& id : aIDs) {
    const std::string t = ZQBToUtf8(id);
    // Only one to ten digits pass, so "-1" is skipped and the conversion to 64 bits cannot
    // overflow.
    if (t.empty() || t.size() > 10 || t.find_first_not_of("0123456789") != std::string::npos) continue;
    if (!list.empty()) list += u",";
    list += Number(std::strtoll(t.c_str(), nullptr, 10));
  }
  if (list.empty()) return u"";
  return u" UPDATE " + Identifier(aTableName) + u" SET StatusID = " + Number(aStatusID) + u" WHERE ID IN (" + list +
         u") ";
}

int32_t KanbanVerticalCount(int32_t aCount, int32_t aHorizontal) {
  if (aHorizontal < 1) aHorizontal = 1;
  // Rounds up: 5 boards, 3 across, give 7 / 3 = 2 rows.
  return aCount <= 0 ? 0 : (aCount + aHorizontal - 1) / aHorizontal;
}

TKanbanPlace KanbanPlace(int32_t aNumber, int32_t aHorizontal) {
  if (aHorizontal < 1) aHorizontal = 1;
  TKanbanPlace p;
  // For board 5 with 3 across the row is 7 / 3 - 1 = 1, counted from 0. The remainder 2 makes it
  // the client; board 4 goes left and board 6, with remainder 0, right.
  p.Row = (aNumber + aHorizontal - 1) / aHorizontal - 1;
  const int32_t r = aNumber % aHorizontal;
  p.Align = r == 0 ? kaRight : r == aHorizontal - 1 ? kaClient : kaLeft;
  return p;
}
