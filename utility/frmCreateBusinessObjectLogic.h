// The new business-object form's script without a window: the options the
// form's boxes stand for, and the SQL script that creates the table with
// its keys and indexes, its BusinessObjects row (display, list, view and
// diary scripts), its default searches and its placeholder Types and
// Status rows. Lines end in CR alone; statements end with "!". Names and
// entries stand in the script as typed; where one stands inside a string
// literal its single quotes are doubled (at every level of literal it is
// in), so that a quote in a name never ends the literal early.
//
// Threading: any thread (pure functions).
#pragma once

#include <string>
#include <vector>

struct TkvBusinessObjectOptions {
  std::u16string Name;
  bool UID = true, Extension = false;
  std::u16string MasterTable;
  bool Child = false;
  std::u16string ParentTable, ParentField;
  bool AuthorID = false, StaffID = false, StaffNotifyingID = false, StaffResponsibleID = false;
  bool StaffIDCurrentUser = false, StaffNotifyingIDCurrentUser = false, StaffResponsibleIDCurrentUser = false;
  bool Current = false, Complete = false;
  std::u16string TickBoxes;
  bool DateCreated = true, DateDone = false, DateStart = false, DateEnd = false;
  std::u16string Dates;
  bool HasName = false, Description = false, Status = false, OID = false, Memo = false, LinkID = false,
       Comment = false, Types = false;
  std::u16string TypeIDs = u"TypeID", IDList, Distinct, OtherLinkedTables;
  bool Value = false, Quantity = false;
  std::u16string Decimal, Float;
};

// What the script needs from outside the options.
struct TkvBusinessObjectContext {
  std::u16string DateText;      // today in the short date form
  std::u16string DatabaseName;  // the connected database (the PUBLISH comment)
  bool MasterNeedsUpdate = false;  // the master's BusinessObjects row is not of type "M"
  bool AddDiaryScript = false;     // the answer to "Add default diary script?"
};

// Whether the diary question is asked (DateStart and DateEnd both ticked).
bool DiaryScriptOffered(const TkvBusinessObjectOptions& aOptions);
// The entries of a comma list (commas and blanks outside double quotes
// separate; an empty entry between two commas is kept).
std::vector<std::u16string> CommaEntries(const std::u16string& aList);
// An entry without its first "ID" ("TypeID" gives "Type").
std::u16string ShortEntryName(const std::u16string& aEntry);
// The lookup that decides the master update (the name as a literal).
std::u16string MasterTypeLookupSQL(const std::u16string& aMaster);
// The whole script.
std::u16string BusinessObjectScript(const TkvBusinessObjectOptions& aOptions, const TkvBusinessObjectContext& aContext);
// Parts of it, as they stand in it.
std::u16string BusinessObjectTableScript(const TkvBusinessObjectOptions& aOptions);
std::u16string BusinessObjectViewScript(const TkvBusinessObjectOptions& aOptions);
std::u16string BusinessObjectDiaryScript(const TkvBusinessObjectOptions& aOptions);
