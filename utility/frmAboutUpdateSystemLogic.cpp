// The about and update window's texts; see frmAboutUpdateSystemLogic.h.
#include "utility/frmAboutUpdateSystemLogic.h"

#include <cmath>
#include <cstdio>

#include "framework/data/uDBText.h"
#include "framework/views/uIDListViewersLogic.h"

namespace aboutupdate {

// Builds the SQL, the HTML paragraphs and the about page as plain strings; no query is run and no
// window is touched here. Data goes round in two steps: the statements below give rows, and those
// rows come back as TUpdateRow values for UpdateProcessText. Its paragraph then goes into
// TAboutFacts, from which AboutPage puts the page together. The functions share nothing but these
// constants, so the one order to keep is paragraphs before page.
const char16_t kRemoteIPSQL[] =
    u" SELECT DISTINCT Address FROM Configuration.Stores  WHERE Name IN ('ServerDownloads', 'CloudDownloads',  "
    u"'ServerUploads', 'ServerExeFiles') ";
const char16_t kNoRemoteIP[] = u"Cloud/Server Downloads Stores not found, cannot find IP Address";
const char16_t kUploadsStoreSQL[] = u" SET FILES STORE TO Uploads ";
const char16_t kDownloadsStoreSQL[] = u" SET UPDATES STORE TO Downloads ";
// The names are joined into one list with a blank after each comma. With no matching file that
// list is NULL, and COALESCE puts the sentence in its place.
const char16_t kUploadsFilesSQL[] =
    u"SELECT    '<b>Uploads: </b><br>' + COALESCE(REPLACE(',' with ', ' IN LIST(Name)),  '- all uploads sent on to "
    u"cloud/server -') as FileList FROM Configuration.Files WHERE UPPER(Name) LIKE UPPER('%.ZQBUpd')";
const char16_t kUpdateFilesSQL[] =
    u" SELECT    '<b>Downloads: </b><br>' +  COALESCE(REPLACE(',' with ', ' IN LIST(Name)), '- all downloads loaded to "
    u"local db -')  as FileList FROM Configuration.Updates ";
// The two halves differ in scale: Old sizes are divided by 1000 here, New sizes are not. A sum of
// 2500 arrives as 2.50 in the Old row and as 2500 in the New row. UpdateProcessText relies on
// this.
const char16_t kUpdateProcessSQL[] =
    u" SELECT  'Old' as Type,  COALESCE(MAX(CreatedOn), Current_Date) as CreatedOn,  COALESCE(ROUND(SUM(Size)/1000 TO "
    u"2), 0.00) as Size,   COUNT(*) as Count  FROM Configuration.Files  WHERE UPPER(Name) LIKE UPPER('%.OLD%')  UNION  "
    u"SELECT  'New' as Type,   MAX(CreatedOn) as CreatedOn,  SUM(Size) as Size,  COUNT(*) as Count  FROM "
    u"Configuration.Files  WHERE UPPER(Name) LIKE UPPER('%.ZQBUpd') ";
const char16_t kUIDSQL[] = u"SELECT UID, NextMaxUID FROM \"SystemDB\".\"UIDGenerator\"";
const char16_t kPendingUpdatesSQL[] = u" SELECT Name FROM Configuration.Updates ";
const char16_t kPendingFilesSQL[] = u" SELECT Name FROM Configuration.Files WHERE Name LIKE '%.ZQBUpd' ";
const char16_t kWaitingSummarySQL[] = u" SELECT * FROM UpdatesWaitingSummary ";
const char16_t kSavedSummarySQL[] = u" SELECT * FROM UpdatesSavedSummary ";
const char16_t kNoUpdateStores[] = u" ** no update stores created ** <br>";
const char16_t kLocalDatabaseFound[] = u" - local / LAN database found - <br>";
const char16_t kWaitingProcedureMissing[] =
    u"UID Dashboard does not yet include details of Published Updates\rPlease ask admin to add the "
    u"\"Updates_LogUpdatesWaiting\" procedure to the framework to improve the UID Dashboard.\rFULL ERROR MESSAGE: \r";

namespace {

// Digits and signs only: widened unit by unit.
std::u16string Ascii(const std::string& aText) { return std::u16string(aText.begin(), aText.end()); }
std::u16string Decimal(int64_t aValue) { return Ascii(std::to_string(aValue)); }

// Text from the database or the session put into the page as text.
std::u16string Html(const std::u16string& aText) { return kvtext::EscapeHTML(aText); }

// Gives a pointer into aRows, valid as long as the vector is not changed, or null when no row has
// that type. Of two rows with one type the first wins.
const TUpdateRow* RowOfType(const std::vector<TUpdateRow>& aRows, const char16_t* aType) {
  for (const TUpdateRow& r : aRows)
    if (r.Type == aType) return &r;
  return nullptr;
}

}  // namespace

std::u16string TwoDecimals(double aValue) {
  // snprintf would write "inf" or "nan" into the page for such a value.
  if (!std::isfinite(aValue)) return u"0.00";
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", aValue);
  return Ascii(text);
}

// With both flags set the result is one statement of two SELECTs. The uploads' text ends in a
// closing bracket, so UNION ALL may follow it without a blank.
std::u16string StoreFilesSQL(bool aUploadsSet, bool aDownloadsSet) {
  std::u16string sql = aUploadsSet ? std::u16string(kUploadsFilesSQL) : std::u16string();
  if (aDownloadsSet) {
    // A downloads part alone stands without the UNION that would join it
    // to the uploads' part.
    if (!sql.empty()) sql += u"UNION ALL ";
    sql += kUpdateFilesSQL;
  }
  return sql;
}

std::u16string UpdateProcessText(const std::vector<TUpdateRow>& aRows,
                                 const std::optional<std::pair<int64_t, int64_t>>& aUIDs, bool aFailed) {
  // A failure outranks rows and UIDs, even if some were read before it happened.
  if (aFailed) return kNoUpdateStores;
  std::u16string s = kLocalDatabaseFound;
  if (!aRows.empty()) {
    // An assignment, not an append: the block takes the place of the local-database line.
    s = u"<hr><b>Replication / Update Process</b> <br> ";
    const TUpdateRow* done = RowOfType(aRows, u"Old");
    // The query's aggregates give a row even when no file matches, so an empty store shows by its
    // zero size, not by a missing row.
    if (done == nullptr || done->Size < 1)
      s += u"No Old updates found in store<br>";
    else
      s += u"Last Update completed: <b>" + Html(done->CreatedOn) + u".</b> <br>Size of completed updates: <b>" +
           Decimal(int64_t(std::trunc(done->Size))) + u".</b> <br>Count of completed updates: <b>" +
           Decimal(done->Count) + u".</b><br> ";
    const TUpdateRow* waiting = RowOfType(aRows, u"New");
    // The waiting size is still unscaled and is divided by 1000 below: 2500 is shown as 2.50kb.
    if (waiting == nullptr || waiting->Size < 1)
      s += u"No stalled updates waiting.<hr>";
    else
      s += u"Updates waiting from: <b>" + Html(waiting->CreatedOn) + u".</b> Size of waiting updates: <b>" +
           TwoDecimals(waiting->Size / 1000) + u"kb.</b> Count of waiting updates: <b>" + Decimal(waiting->Count) +
           u".</b><hr> ";
  }
  // Added after either text, so the UIDs also show when there are no rows.
  if (aUIDs)
    s += u"Current UID: <b>" + Decimal(aUIDs->first) + u".</b> Max UID: <b>" + Decimal(aUIDs->second) + u"</b><br>";
  return s;
}

// Text facts pass through Html, so a name such as A<B is shown as written. The port is a number
// and needs no escaping.
std::u16string AboutPage(const TAboutFacts& aFacts) {
  std::u16string s = u"<h1>" + Html(aFacts.DBName) + u" Database System</h1><hr> ";
  s += u"<p>An application database of the Ulmex framework, kept by the ZorbricDB engine.</p>";
  s += u"<p>IPAddress: <b>" + Html(aFacts.IPAddress) + u"</b></p>";
  s += u"<p>Port: <b>" + Decimal(aFacts.Port) + u"</b></p>";
  s += u"<p>Main Folder: <b>" + Html(aFacts.MainFolder) + u"</b></p>";
  s += u"<p>Remote Server IP: <b>" + Html(aFacts.RemoteIP) + u"</b></p>";
  // The two paragraphs built here are the program's own HTML.
  s += u"<p>" + aFacts.UpdateProcess + u" </p>";
  s += u"<p>" + aFacts.StoreFiles + u" </p>";
  s += u"<p>Ulmex business database applications share this framework, its tables and its tools.</p>";
  s += u"<p>The database management utility: <a href=\"Help=About\">UlmDBUtil</a></p>";
  s += u"<p>" + Html(aFacts.Version) + u"</p>";
  return s;
}

std::optional<std::u16string> UpdateDetailSQL(const std::u16string& aViewScript, const std::u16string& aIDs) {
  std::vector<int32_t> ids;
  // An empty list is refused too, since "IN ()" would not be a valid condition.
  if (!ParseIDList(aIDs, ids) || ids.empty()) return std::nullopt;
  std::u16string list;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) list += u", ";
    list += Decimal(ids[i]);
  }
  // Built from the parsed numbers, not from aIDs itself: 7 and 9 give " WHERE ID IN (7, 9) ".
  const std::u16string where = u" WHERE ID IN (" + list + u") ";
  const size_t at = aViewScript.find(u"%s");
  if (at == std::u16string::npos) return InsertBeforeOrderBy(aViewScript, where);
  std::u16string sql = aViewScript;
  // Takes out the two characters of the first "%s"; the rest of the script stays as it is, percent
  // signs included.
  sql.replace(at, 2, where);
  return sql;
}

}  // namespace aboutupdate
