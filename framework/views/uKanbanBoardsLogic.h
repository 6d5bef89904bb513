// The kanban boards' rules without a window: the card query built from a
// display script, the master condition, the status query, the update a
// drop runs, and where each board goes (row panels and alignment). See
// README.md, Kanban boards.
//
// Threading: none.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The statement listing a table's statuses (the table as a literal).
std::u16string KanbanStatusSQL(const std::u16string& aTableName);
// The statement finding the master's foreign key (both as literals).
std::u16string KanbanConstraintSQL(const std::u16string& aTableName, const std::u16string& aLinkTable);
// " WHERE "<column>" = %d " for the referring column ("" for none).
std::u16string KanbanMasterWhereSQL(const std::u16string& aColumn);
// The card query: every "WHERE ID = %d" of the display script replaced by
// the status (and master) condition, the user filter appended for
// master-bound boards; "" when the script lacks "WHERE ID = %d".
std::u16string KanbanCardSQL(const std::u16string& aDisplayScript, const std::u16string& aMasterWhereSQL,
                             bool aExcludeCompleteRecords, const std::u16string& aFilterCurrentUserFieldName);
// The card query with its "%d" places filled: (master ID, status ID) for a
// master-bound query, else the status ID; the places are replaced as text,
// so a "%" elsewhere in the script stays as it is.
std::u16string KanbanFillCardSQL(const std::u16string& aCardSQL, bool aMasterBound, int32_t aMasterID,
                                 int32_t aStatusID);
// The update of a drop: the table quoted as an identifier, the IDs as
// whole numbers (a text that is none is left out); "" without an ID.
std::u16string KanbanUpdateSQL(const std::u16string& aTableName, int32_t aStatusID,
                               const std::vector<std::u16string>& aIDs);

enum TKanbanAlign : int32_t { kaLeft, kaClient, kaRight };
struct TKanbanPlace {
  int32_t Row = 0;
  TKanbanAlign Align = kaLeft;
};
// The rows of aCount boards, aHorizontal across (at least 1).
int32_t KanbanVerticalCount(int32_t aCount, int32_t aHorizontal);
// Board aNumber (from 1) of aHorizontal across.
TKanbanPlace KanbanPlace(int32_t aNumber, int32_t aHorizontal);
