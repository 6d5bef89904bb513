// The link-table and searches queries (see uLinkTableQueries.h and
// README.md, Link-table and searches queries).
#include "framework/data/uLinkTableQueries.h"
#include "framework/data/uDBTester.h"

#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbsysutils.h"

// ---- TkvLinkTableQ ----------------------------------------------------------------------------

void TkvLinkTableQ::OnAfterInsert() {
  // The inherited handler goes first, so the after-insert rules have run before the link columns
  // are written. The caller's link values therefore win over anything a rule put there.
  TkvLiveQuery::OnAfterInsert();
  // Each column is tested first, so a table that has only some of the three link columns can still
  // use this class.
  if (FieldExists(u"LinkTable")) FieldByName(u"LinkTable")->SetAsString(FLinkTable);
  if (FieldExists(u"LinkID")) FieldByName(u"LinkID")->SetAsInteger(LinkID);
  if (FieldExists(u"LinkField")) FieldByName(u"LinkField")->SetAsString(LinkField);
}

// ---- TSearchesQ -------------------------------------------------------------------------------

TSearchesQ::~TSearchesQ() { QList.reset(); }

// Ties a new search to the table named in LinkTable. With that name empty the column keeps
// whatever the inherited handler left in it.
void TSearchesQ::OnAfterInsert() {
  TkvLiveQuery::OnAfterInsert();
  if (!LinkTable.empty()) FieldByName(u"LinkTable")->SetAsString(LinkTable);
}

// The table name comes from the row just posted, so the refresh reaches the business object that
// the saved search belongs to. An empty name, or one the hooks do not know, skips the refresh, and
// the inherited steps run either way.
void TSearchesQ::OnAfterPost() {
  const std::u16string table = FieldByName(u"LinkTable")->AsString();
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  if (!table.empty() && hooks != nullptr && hooks->Exists(table)) hooks->RefreshSearches(table);
  TkvLiveQuery::OnAfterPost();
}

// Puts the search text into the object's view script, runs the result and logs the outcome. A
// missing business object or view script is logged and ends the test early. ErrorCount grows when
// the combined statement fails to run, not on those early exits.
void TSearchesQ::TestSearch(const std::u16string& aLinkTable, const std::u16string& aSQLStr, int32_t aSearchID) {
  const std::u16string link = Format(u"Searches, %d", {aSearchID});
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  if (hooks == nullptr || !hooks->Exists(aLinkTable)) {
    AddToMessageLog(u"Error",
                    Format(u"Searches test error: Table \"%s\" not provided with a record in the BusinessObjects table.",
                           {aLinkTable}),
                    link, u"", true, true);
    return;
  }
  const std::u16string view = hooks->ObjectText(aLinkTable, u"ViewScript");
  // An empty script fails this test as well, so an object without a stored view script ends here.
  if ((u" " + view).find(u"SELECT") == std::u16string::npos) {
    AddToMessageLog(u"Error", Format(u"Searches test. No SQL \"ViewScript\" found for this record (%d)", {aSearchID}),
                    link, Active() ? FieldByName(u"SQLStr")->AsString() : u"", true, true);
    return;
  }
  bool ok = false;
  try {
    // Format puts the search text at the script's place holder: a script ending in WHERE %s with
    // the text ID > 5 runs with WHERE ID > 5. The run uses the shared query from DBExecQ, not this
    // dataset.
    ok = DBExecQ()->TestSQL(Format(view, {aSQLStr}), false);
  } catch (const EConvertError&) {
    ok = false;  // a view script whose place holders do not fit the search
  }
  if (ok) {
    AddToMessageLog(u"",
                    Format(u"Search \"%s\" run for table: %s RecordID: %d",
                           {Active() ? FieldByName(u"Name")->AsString() : u"", aLinkTable, aSearchID}),
                    link, u"", true, true);
  } else {
    AddToMessageLog(u"Error", Format(u"Error opening data For table: %s RecordID: %d", {aLinkTable, aSearchID}), link,
                    u"", true, true);
    ++ErrorCount;
  }
}

void TSearchesQ::Test_ALL_Searches_Whole_DB() { DBTester()->TestSearches(true); }

void TSearchesQ::Test_All_Searches_For_This_LinkTable() {
  // The list has its own query, because TestSearch runs each statement on the shared one and would
  // otherwise disturb the rows being walked. It is made on first use, has no owner component and
  // is kept for later runs.
  if (QList == nullptr) QList = std::make_unique<TkvQuery>(nullptr);
  QList->RefreshData(u" SELECT ID, LinkTable, SQLStr  FROM Searches S  WHERE Current = true  AND UPPER(LinkTable) = "
                     u"UPPER('" +
                     QuoteLiteral(FieldByName(u"LinkTable")->AsString()) + u"') ");
  // The rows are read before the question so that it can name the number of statements to be run.
  // A list that did not open counts as 0.
  const int32_t count = QList->Active() ? QList->RecordCount() : 0;
  if (!SimpleCheck(Format(u"TEST ALL SQL FOR THIS \"LinkTable\" This may take some time as it involves actually running "
                          u"SQL for %d records. Do you want to continue?",
                          {count}),
                   false))
    return;
  // The count restarts after the confirmation, so a declined run leaves the previous total in
  // place.
  ErrorCount = 0;
  if (QList->Active())
    for (QList->First(); !QList->Eof(); QList->Next())
      TestSearch(QList->FieldByName(u"LinkTable")->AsString(), QList->FieldByName(u"SQLStr")->AsString(),
                 QList->FieldByName(u"ID")->AsInteger());
  // Prepended like the single results, so in the plain log the summary stands above the results it
  // sums up.
  AddToMessageLog(u"SectionEnd", Format(u"Test All Complete, %d errors noted", {ErrorCount}), u"", u"", true, true);
}

// Shows the script and the search text before running them. If the business object is unknown the
// script part is blank, and TestSearch then logs the reason.
void TSearchesQ::Test_SQLStr_WHERE_Script() {
  const std::u16string table = FieldByName(u"LinkTable")->AsString();
  TkvBusinessObjectHooks* hooks = BusinessObjectHooks();
  const std::u16string view =
      hooks != nullptr && hooks->Exists(table) ? hooks->ObjectText(table, u"ViewScript") : std::u16string();
  ShowMessage(Format(u"Testing: \r%s\r%s", {view, FieldByName(u"SQLStr")->AsString()}));
  TestSearch(table, FieldByName(u"SQLStr")->AsString(), ID());
}

void TSearchesQ::Show_BusinessObjects_View_Script() {
  // There is no traced fallback for a viewer, so without a dialog service nothing happens.
  if (DialogService() == nullptr) return;
  DialogService()->ShowDataViewer(
      u"Business Object VIEW Script",
      // Plain text: the data viewer writes every value escaped.
      u" SELECT 'RecordID: ' + CAST(ID as VARCHAR(20)) as RecordID,  'View Script for the Business Object: ' + "
      u"Name as \"Name\",  ViewScript  FROM BusinessObjects WHERE UPPER(Name) = UPPER('" +
          QuoteLiteral(FieldByName(u"LinkTable")->AsString()) + u"') ");
}

// Without a dialog service the question answers Yes, so an unattended call repopulates the
// searches if hooks are installed.
void TSearchesQ::Refresh_Searches() {
  if (SimpleCheck(u"Refresh all Searches in the App, so that Searches menus are all correct?\r\rDo this if you have "
                  u"updated records in the Searches system-table and want to see these updates in the App.",
                  false))
    if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks()) hooks->PopulateSearches();
  ShowTimedMessage(u"Done");
}
