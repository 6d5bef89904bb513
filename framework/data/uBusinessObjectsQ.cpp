// The business-objects query (see uBusinessObjectsQ.h and README.md,
// Business-objects query).
#include "framework/data/uBusinessObjectsQ.h"
#include "framework/data/uDBTester.h"

#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"

namespace {

TkvBusinessObjectHooks* Hooks() { return BusinessObjectHooks(); }

std::u16string ObjectText(const std::u16string& aTable, const char16_t* aWhich) {
  // Without installed hooks the text is empty, so callers treat the object as having no such
  // script or list.
  return Hooks() != nullptr ? Hooks()->ObjectText(aTable, aWhich) : std::u16string();
}

// The search is case-sensitive and finds the word anywhere in the text, not only at its start.
bool HasSelect(const std::u16string& S) { return (u" " + S).find(u"SELECT") != std::u16string::npos; }

}  // namespace

TBusinessObjectsQ::TBusinessObjectsQ(TComponent* AOwner, const std::u16string& aTableName)
    : TkvLiveQuery(AOwner, aTableName) {}

std::u16string TBusinessObjectsQ::CurrentName() { return FieldByName(u"Name")->AsString(); }

const std::u16string& TBusinessObjectsQ::FirstLetter() {
  // The flag, and not an empty letter, tells that the name was taken: a query that was closed or
  // had an empty name at the first call keeps the empty result.
  if (!FFirstLetterTaken) {
    FFirstLetterTaken = true;
    FFirstLetter = Active() ? CurrentName() : u"";
    // "Customers" becomes "C". The start is held to the text's length because erase throws when it
    // begins past the end, as 1 would for an empty name.
    FFirstLetter.erase(std::min<size_t>(1, FFirstLetter.size()), 100);
  }
  return FFirstLetter;
}

// ---- Handlers -----------------------------------------------------------------------------------

void TBusinessObjectsQ::OnAfterOpen() {
  TkvLiveQuery::OnAfterOpen();
  // The handler is attached at every open. The flag is cleared after it, so only changes made from
  // here on count for OnBeforePost.
  if (TField* view = FindField(u"ViewScript")) view->OnChange = [this](TField*) { ViewScriptChanged = true; };
  ViewScriptChanged = false;
}

void TBusinessObjectsQ::OnBeforeEdit() {
  TkvLiveQuery::OnBeforeEdit();
  if (OnEditSyncModel) OnEditSyncModel(this);
}

void TBusinessObjectsQ::OnAfterPost() {
  TkvLiveQuery::OnAfterPost();
  if (OnPostSyncModel) OnPostSyncModel(this);
}

void TBusinessObjectsQ::OnBeforePost() {
  TkvLiveQuery::OnBeforePost();
  // A post that leaves the view script alone asks no questions and runs no tests.
  if (!ViewScriptChanged) return;
  // This runs before the row itself is posted, so the searches' layouts are reset and the script
  // tested while the new text is still only in the row's field.
  if (SimpleCheck(u"ViewScript changed, ObjectProperties of \"Searches\" for this entity be invalid if field-names are "
                  u"added, or changd. \rUpdate ObjectProperties of Searches?",
                  false)) {
    // The apostrophes in the name are doubled for the literal: O'Neil is sent as 'O''Neil'.
    RunSQLFmt(u" UPDATE Searches SET ObjectProperties = ''  WHERE LinkTable = '%s' ", {QuoteLiteral(CurrentName())});
    ShowTimedMessage(u"Searches ObjectProperties updated");
  }
  // The numbers follow the order of the list, from 0. Without a dialog service the script is run
  // once, as if 1 had been picked.
  const int32_t choice =
      DialogService() != nullptr
          ? DialogService()->SelectItemFromList({u"Exit with no action", u"Just test once", u"Test ALL Searches"}, 1,
                                                u"Please pick one of the following")
          : 1;
  if (choice == 0) {
    ShowTimedMessage(u"View Script not Tested");
  } else if (choice == 1) {
    try {
      // The script is a format text, and its placeholder is filled with a blank for the test.
      // RefreshData reports failures of the statement it opens by itself, so the catch is there
      // for a script that Format cannot fill.
      DBExecQ()->RefreshData(Format(FieldByName(u"ViewScript")->AsString(), {std::u16string(u" ")}));
    } catch (const EConvertError& e) {
      AddSQLErrorToMessageLog(FieldByName(u"ViewScript")->AsString(), e.Message(), true, true);
    }
    // The execution query is shared by the whole program, so the test's result is let go at once.
    DBExecQ()->CloseUnprepare();
    ShowTimedMessage(u"ViewScript run once");
  } else if (choice == 2) {
    DBTester()->TestSearches(CurrentName(), FieldByName(u"ViewScript")->AsString());
  }
}

// ---- Default scripts into the row -------------------------------------------------------------

void TBusinessObjectsQ::OfferScript(const char16_t* aColumn, const std::u16string& aDefault,
                                    const char16_t* aQuestion) {
  TField* f = FieldByName(aColumn);
  // An empty column is filled without a question, since the second test is not reached; text
  // already there is replaced only after a yes.
  if (f->AsString().empty() || SimpleCheck(aQuestion, false)) f->SetAsString(aDefault);
}

void TBusinessObjectsQ::Generate_Default_Scripts() {
  if (!SimpleCheck(u"System will auto-generate View, List and Display Scripts for this object, Continue?", false)) return;
  OfferScript(u"DisplayScript", DefaultDisplayScript(), u"DisplayScript has been edited, overwrite?");
  OfferScript(u"ListScript", DefaultListScript(), u"ListScript has been edited, overwrite?");
  OfferScript(u"ViewScript", DefaultObjectViewScript(), u"ViewScript has been edited, overwrite?");
  // Unlike the three scripts above, the diary script is offered by a question even when its column
  // is empty, and a yes replaces whatever the column holds.
  if (SimpleCheck(u"Add Default Diary Script?", false)) FieldByName(u"DiaryScript")->SetAsString(DefaultDiaryScript());
  SetModified(true);
}

void TBusinessObjectsQ::Generate_Default_Diary_Script() {
  if (!SimpleCheck(u"System will auto-generate Diary Script for this object, Continue?", false)) return;
  OfferScript(u"DiaryScript", DefaultDiaryScript(), u"DiaryScript has been edited, overwrite?");
}

void TBusinessObjectsQ::Generate_Default_Searches() {
  // The script is only shown in the SQL window and is not run here. Without a dialog service
  // nothing happens.
  if (DialogService() != nullptr) DialogService()->ShowSQLWindow(DefaultSearchesScript(CurrentName()));
}

void TBusinessObjectsQ::Generate_Default_Database_Views() {
  if (DialogService() != nullptr) DialogService()->ShowSQLWindow(DefaultViewsScript());
}

// ---- Tools ------------------------------------------------------------------------------------

void TBusinessObjectsQ::Show_All_SQL_Scripts() {
  const std::u16string name = CurrentName();
  // These texts come from the hooks and not from the row's fields, which Test_All_SQL_Scripts
  // reads instead. The two can differ while the row has edits that are not posted.
  std::u16string text = u"---------------- CREATE SCRIPT --------------------------\r" + ObjectText(name, u"CreateScript") + u"\r";
  const std::pair<const char16_t*, std::u16string> parts[] = {
      {u"---------------- VIEW SCRIPT ----------------------------", ObjectText(name, u"ViewScript")},
      {u"---------------- LIST SCRIPT --------------------------", ObjectText(name, u"ListScript")},
      {u"---------------- DISPLAY SCRIPT -------------------------", ObjectText(name, u"DisplayScript")},
      {u"---------------- DIARY SCRIPT ---------------------------", ObjectText(name, u"DiaryScript")},
      {u"---------------- SUMMARY SCRIPT -------------------------", ObjectText(name, u"SummaryScript")},
      {u"---------------- DB DEFINITION --------------------------", DBObject()->TableDefinition(name, false)},
  };
  for (size_t i = 0; i < std::size(parts); ++i) {
    text += std::u16string(parts[i].first) + u"\r" + parts[i].second;
    // The break goes between the parts only, so the text does not end in an extra one.
    if (i + 1 < std::size(parts)) text += u"\r";
  }
  if (DialogService() != nullptr) DialogService()->ShowSQLWindow(text);
}

void TBusinessObjectsQ::Test_All_SQL_Scripts() {
  const std::u16string name = CurrentName();
  if (name.empty()) {
    ShowMessage(u"Business Object does not yet have a \"name\" field, cannot run tests");
    return;
  }
  struct TScript {
    const char16_t* Column;
    const char16_t* Label;
    const char16_t* Missing;  // nullptr: the view script's own entry
  };
  const TScript scripts[] = {
      {u"DisplayScript", u"Business Objects \"DisplayScript\" for", u"No Display script present for %s"},
      {u"ListScript", u"Business Objects \"ListScript\" for", u"No List script present for %s"},
      {u"ViewScript", u"Business Objects \"ViewScript\" for", nullptr},
      {u"SummaryScript", u"Business Objects \"SummaryScript\" for", u"No Summary script present for %s"},
      {u"DiaryScript", u"Business Objects \"DiaryScript\" for", u"No Diary script present for %s"},
  };
  int32_t tested = 0, errors = 0;
  for (const TScript& s : scripts) {
    const std::u16string text = FieldByName(s.Column)->AsString();
    // Only a script with SELECT counts as tested. A missing one gets its own log entry and enters
    // neither total: with three scripts present and one failing, the last entry says 3 tested with
    // 1 error.
    if (HasSelect(text)) {
      ++tested;
      if (!DBExecQ()->TestFrameworkSQL(ID(), name, u"BusinessObjects", s.Label, text)) ++errors;
    } else if (s.Missing != nullptr) {
      AddTextToMessageLog(Format(s.Missing, {name}), true, true);
    } else {
      AddToMessageLog(u"Error", Format(u"No View script present for %s.", {name}), u"",
                      u"Framework cannot function without a View Script.", true, true);
    }
  }
  TkvQuery* q = DBExecQ();
  // Both sides are upper-cased, so the table's name matches in any case. The names come back as
  // one text, with "<br>" for each comma: "Open,Closed" turns into "Open<br>Closed".
  q->RefreshData(u" SELECT REPLACE(',' WITH '<br>' IN List(Name)) FROM Searches WHERE UPPER(LinkTable) = UPPER('" +
                 QuoteLiteral(name) + u"') ");
  const std::u16string searches = q->DataPresent() ? q->Fields(0)->AsString() : u"";
  if (!searches.empty())
    AddToMessageLog(u"Success", Format(u"Searches present for Business Object: <br>\"%s\"", {searches}), u"", u"", true,
                    true);
  else
    AddToMessageLog(u"Error",
                    u"NO \"SEARCHES\" found, please add at least one, so users can view data for this Business Object.",
                    u"", u"", true, true);
  // The searches' names were copied to a string above, so the shared query can be released before
  // the totals are logged.
  q->CloseUnprepare();
  if (errors == 0)
    AddToMessageLog(u"Success", Format(u"Tested %d Business Object Scripts with no Errors", {tested}), u"", u"", true,
                    true);
  else
    AddToMessageLog(errors >= 5 ? u"MajorError" : u"Error",
                    Format(u"Tested %d Business Object Scripts with %d Errors", {tested, errors}), u"", u"", true, true);
}

void TBusinessObjectsQ::Add_Status_Records() {
  const std::u16string name = CurrentName();
  // The name is looked for as a case-sensitive part of the field list. Without hooks the list is
  // empty and the refusal is shown.
  if (ObjectText(name, u"FieldsList").find(u"StatusID") == std::u16string::npos) {
    ShowMessage(Format(u"Table \"%s\" does not have a \"StatusID\" field, cannot add records", {name}));
    return;
  }
  if (DialogService() != nullptr) DialogService()->ShowLinkTableList(u"Status", name);
}

void TBusinessObjectsQ::Add_Types_Records() {
  if (DialogService() != nullptr) DialogService()->ShowLinkTableList(u"Types", CurrentName());
}

void TBusinessObjectsQ::List_Business_Object_Contents() { ShowMessage(ObjectText(CurrentName(), u"ListContents")); }

void TBusinessObjectsQ::Show_Edit_Form() {
  const std::u16string name = CurrentName();
  const int32_t max = DBObject()->MaxID(name);
  if (max > 1) {
    if (Hooks() != nullptr) Hooks()->OpenRecord(name, max);
  } else if (SimpleCheck(u"No records have yet been added to this data-table, add one now?", false)) {
    if (Hooks() != nullptr) Hooks()->InsertRecord(name);
  }
}

void TBusinessObjectsQ::Reverse_Engineer_Business_Object_To_SQL() {
  if (!SimpleCheck(u"Export this data-record to a SQL file which can be used in another database system.\rResult will "
                   u"be shown in the DB Utility, where it can be edited and saved.\rAre You sure?",
                   false)) {
    ShowMessage(u"Process cancelled");
    return;
  }
  const std::u16string s = DBObject()->ReverseEngineerBusinessObjectToSQL(CurrentName());
  // An empty script ends the export without a message; the two messages below speak only of a
  // script that was made.
  if (s.empty()) return;
  // Both a missing dialog service and an editor that did not take the text lead to the second
  // message.
  if (DialogService() != nullptr && DialogService()->AddToSQLEditor(s))
    ShowMessage(u"Done, SQL script has been added to the DB Utility \"SQL Editor\", please review it there.");
  else
    ShowMessage(u"No DB Utility \"SQL Editor\" is open, the SQL script was not added.");
}
