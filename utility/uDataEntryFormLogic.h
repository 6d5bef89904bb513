// The data-entry dialog's rules without a window: the kinds of entry, the
// kind a dataset field gives, an entry's part of the UPDATE statement, the
// statement itself and the value of an entry by name.
//
// A quoted value is an SQL string literal with its single quotes doubled;
// a numeric entry whose text is no number is left out; a memo never takes
// part. The record's ID goes into the WHERE clause, as an integer, before
// the values are joined: no typed text ever passes a format routine.
//
// Threading: any thread (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/data/zqbdb.h"

enum TkvDataEntryType : int32_t {
  detAuto, detString, detFloat, detCurrency, detDate, detInteger, detBoolean, detLookup, detMemo, detStringList
};

namespace dataentry {

// One entry as the rules see it: its name, kind and value text (a date
// already in the engine's SQL date form).
struct TEntryValue {
  std::u16string FieldName;
  TkvDataEntryType DataType = detString;
  std::u16string Text;
};

// The kind of the entry made from a field of that type.
TkvDataEntryType KindOfField(TFieldType aType);
// The entry's assignment ("" when it takes no part).
std::u16string AsSQLString(const TEntryValue& aEntry);
// The assignments of the entries with a value, in order, joined by ", ".
std::u16string AssignmentList(const std::vector<TEntryValue>& aEntries);
// "UPDATE <table> SET <list> <where>" when all three are there, else "".
std::u16string ResultSQL(const std::u16string& aTableName, const std::vector<TEntryValue>& aEntries,
                         const std::u16string& aWhereClause);
// aWhereClause with its first "%d" (or "%s") replaced by aID.
std::u16string WhereWithID(const std::u16string& aWhereClause, int32_t aID);
// The value of the last entry named aName; "-1" when there is none or its
// text is empty.
std::u16string ItemValue(const std::vector<TEntryValue>& aEntries, const std::u16string& aName);
// Whether aText is a number the engine reads (an optional sign, digits,
// at most one decimal point, an optional exponent).
bool IsSQLNumber(const std::u16string& aText);

extern const char16_t kFormCaption[];
extern const char16_t kPanelHeading[];
extern const char16_t kChangeQuestion[];

}  // namespace dataentry
