// The live query of the BusinessObjects table, whose rows describe the
// application's business objects (one row per table, named by the table,
// with its SQL scripts). Beside editing it offers the administrator's tools
// for one object: default scripts written into the row (uDefaultScripts.cpp
// holds the texts), a view of all scripts, test runs of every script and of
// the object's searches with their message-log entries and totals, the
// Status and Types list windows, the record window, and the SQL that
// re-creates the object. A post after the view script changed offers to
// reset the searches' stored layouts and to test the new script. See
// README.md, Business-objects query and Default business-object scripts.
//
// Threading: main thread only (questions, windows, the shared ExecQ).
#pragma once

#include <cstdint>
#include <string>

#include "framework/data/uLiveQuery.h"

class TBusinessObjectsQ : public TkvLiveQuery {
  ZQB_CLASS(TBusinessObjectsQ, TkvLiveQuery)
 public:
  TBusinessObjectsQ(TComponent* AOwner, const std::u16string& aTableName);

  void Generate_Default_Scripts();
  void Generate_Default_Diary_Script();
  void Generate_Default_Searches();
  void Generate_Default_Database_Views();
  void Show_All_SQL_Scripts();
  void Test_All_SQL_Scripts();
  void Add_Status_Records();
  void Add_Types_Records();
  void List_Business_Object_Contents();
  void Show_Edit_Form();
  void Reverse_Engineer_Business_Object_To_SQL();
  std::u16string CurrentName();
  // The current row's Name with its characters 2 to 101 removed, taken on
  // first use and kept (the alias of the table in the generated texts).
  const std::u16string& FirstLetter();

  // ---- Default scripts (uDefaultScripts.cpp)
  std::u16string DefaultSearchesScript(const std::u16string& aName);
  std::u16string DefaultViewsScript();
  std::u16string DefaultObjectViewScript();
  std::u16string DefaultListScript();
  std::u16string DefaultDisplayScript();
  std::u16string DefaultDiaryScript();
  std::u16string DefaultSelectScript();
  // Of the first of FullName, Title, Name and ID that the object's table
  // has; empty when none.
  std::u16string DisplayColumnExpression();

  TDataSetNotifyEvent OnPostSyncModel;
  TDataSetNotifyEvent OnEditSyncModel;
  // The ViewScript field was changed since the query was last opened.
  bool ViewScriptChanged = false;

 protected:
  void OnAfterOpen() override;
  void OnAfterPost() override;
  void OnBeforeEdit() override;
  void OnBeforePost() override;

 private:
  // Sets the script column to Default when empty, or after the question
  // when it was edited.
  void OfferScript(const char16_t* aColumn, const std::u16string& aDefault, const char16_t* aQuestion);

  std::u16string FFirstLetter;
  bool FFirstLetterTaken = false;
};
