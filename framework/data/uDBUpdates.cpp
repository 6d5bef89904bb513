// Data updates through the update stores and the upgrade check of the
// database object (see uDB.h). Update files are data that the engine
// applies (they are trusted as far as the server's store is); no program
// found in a store is ever started from here.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "framework/data/uDB.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uThreads.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

namespace {

// Each call reads the clock afresh, so the start and finish entries of a run carry their own
// times.
std::u16string DateNow() { return kvtext::ShortDateText(LocalNow()); }
std::u16string TimeNow() { return kvtext::ShortTimeText(LocalNow()); }

void LogEntry(const std::u16string& Class, const std::u16string& Text) {
  AddToMessageLog(Class, Text, u"", u"", true, true);
}

// The local date-time of a file's last write, from its age (0 when it
// cannot be read).
double FileDateTime(const std::string& FileName) {
  // The error_code overload reports a failure instead of throwing. The 0 returned then stands for
  // 1899-12-30, so TestForUpgrades takes a program file it cannot read as older than a store entry
  // with a present-day date.
  std::error_code error;
  const auto written = std::filesystem::last_write_time(FileName, error);
  if (error) return 0;
  // The file clock need not share its starting point with the system clock, so only a difference
  // between two of its own readings is used. A file written 36 hours ago gives 129600 seconds, 1.5
  // days, which is then taken off the local time.
  const auto age = std::filesystem::file_time_type::clock::now() - written;
  return LocalNow() - std::chrono::duration<double>(age).count() / 86400.0;
}

// UpdatesExecute compares the outcome of ExecScript with this text character for character; if the
// two drift apart, good runs are logged as failed.
constexpr char16_t kScriptOK[] = u"Script executed ok";

}  // namespace

// The field changes before the handler is called, so a handler that reads it sees the new value.
// UpdatesExecute also calls this from a destructor, so the handler must not let an exception out
// when Value is false.
void TkvDBObject::SetUpdateInProgress(bool Value) {
  FUpdateInProgress = Value;
  if (OnNotifyUpdateEvent) OnNotifyUpdateEvent(Value);
}

// Runs in stages on the shared query: note the newest upload, choose and open the download store,
// run the update script, then count what the script added to "Uploads". From the script stage on,
// exceptions are shown and logged here; one from the first store statements reaches the caller.
void TkvDBObject::UpdatesExecute() {
  if (!DBConnected || Sess == nullptr) {
    ShowMessage(u"Not connected to database, unable to run query");
    return;
  }
  // The comparison is with the address as text, so only this exact spelling of the local machine
  // lets the update go on.
  if (Sess->RemoteAddress() != u"127.0.0.1") {
    ShowMessage(
        u"You are already connected to the server machine. You should not update, your data is already on the "
        u"server.");
    return;
  }
  // Clears the flag on every way out of the method: the early returns, the normal end and an
  // exception.
  struct TGuard {
    TkvDBObject* Self;
    ~TGuard() { Self->SetUpdateInProgress(false); }
  };
  // Both refusals above return before this, so a refused call never tells the handler that an
  // update started.
  SetUpdateInProgress(true);
  const TGuard guard{this};
  LogEntry(u"SectionStart", Format(u"Starting data update with server: %s %s</h3>", {DateNow(), TimeNow()}));
  Application()->ProcessMessages();

  int32_t downloads = 0, uploads = 0;
  double downloadSize = 0, uploadSize = 0, lastUpload = 0;
  TkvQuery* q = GetExecQ();
  ExecData(u" SET FILES STORE TO \"Uploads\" ");
  // Must be read before the script runs: the upload count at the end takes files created after
  // this moment. With no files yet, MAX gives NULL, lastUpload stays 0 and every file then counts
  // as new.
  q->RefreshData(u" SELECT   MAX(CreatedOn) as CreatedOn  FROM Configuration.Files  ");
  if (q->Active() && !q->IsEmpty() && !q->Fields(0)->IsNull()) lastUpload = q->Fields(0)->AsDateTime();
  // A store of this name in the catalogue decides between "ServerDownloads" and "CloudDownloads";
  // both the statement and the error text below build on the prefix.
  q->RefreshData(u" SELECT * FROM Configuration.Stores WHERE UPPER(Name) = UPPER('ServerDownloads') ");
  const std::u16string prefix = q->Active() && !q->IsEmpty() ? u"Server" : u"Cloud";

  bool opened = false;
  try {
    ExecData(Format(u" SET FILES STORE TO \"%sDownloads\" ", {prefix}));
    // The count reads the store set just before. SUM over no rows is NULL, hence the check on Size
    // below; a sum of 2500000 is reported as 2.5.
    q->RefreshData(
        u" SELECT   COUNT(*) as \"Count\",   ROUND(SUM(Size) / 1000000 to 2) as \"Size\"  FROM Configuration.Files  "
        u"WHERE UPPER(Name) LIKE '%.ZQBUPD' ");
    if (!q->Active()) {
      ShowMessage(
          u"Attempt to connect to server/cloud to download updates has failed.\rThere may be some network failure "
          u"between this computer and the server, or the server may be unavailable.\rUnable to continue, please retry "
          u"later.\rExiting.");
      return;
    }
    // Set only once the count query is open, and taken back if reading its fields throws, so the
    // script never runs after a failed look at the store.
    opened = true;
    if (!q->IsEmpty()) {
      downloads = q->FieldByName(u"Count")->AsInteger();
      downloadSize = q->FieldByName(u"Size")->IsNull() ? 0 : q->FieldByName(u"Size")->AsFloat();
    }
  } catch (const Exception& e) {
    ShowMessage(Format(u"Unable to connect to the \"%sDownloads\" Store to access\rupdate files. Please check your "
                       u"internet connection and check\rthe Server is running correctly.FULL ERROR MESSAGE: \r%s",
                       {prefix, e.Message()}));
    opened = false;
  }
  q->CloseUnprepare();
  Application()->ProcessMessages();
  LogEntry(u"Trying", downloads < 1 ? std::u16string(u"No downloads to process, no new data ... uploads still to come")
                                    : Format(u"%d download(s) totalling %f megabyte(s) to process ... uploads still to "
                                             u"come",
                                             {downloads, downloadSize}));
  if (!opened) return;
  try {
    Application()->ProcessMessages();
    ShowTimedMessage(u"Running updates");
    // The script's own error box has shown a failure; the run is logged as
    // failed, never as a success.
    const std::u16string outcome = ExecScript(u"SCRIPT BEGIN CALL Updates_Execute('%d'); END ", {FAuthorID});
    if (outcome != kScriptOK) {
      // Cuts the known opening from the message: "Script generated error: Table locked" is logged
      // as "Table locked". An empty outcome gets a text of its own, and anything else is logged
      // unchanged.
      const std::u16string prefixText = u"Script generated error: ";
      const std::u16string message =
          outcome.rfind(prefixText, 0) == 0 ? outcome.substr(prefixText.size())
                                            : (outcome.empty() ? std::u16string(u"the update script did not run")
                                                               : outcome);
      LogEntry(u"MajorError", u"Update Failed: <br>" + message);
      return;
    }
    Application()->ProcessMessages();
    // The store was switched to the downloads above, so it has to be set back before the uploads
    // can be counted.
    ExecData(u" SET FILES STORE TO \"Uploads\" ");
    q->RefreshData(
        u" SELECT   COUNT(*) as \"Count\",   ROUND(SUM(Size) / 1000000 to 2) as \"Size\"  FROM Configuration.Files  "
        u"WHERE CreatedOn > TIMESTAMP '%s' ",
        {Engine()->DateTimeToSQLStr(lastUpload, true)});
    // If the query did not open, uploads keeps its 0 and the run is logged as finished without
    // uploads.
    if (q->Active() && !q->IsEmpty()) {
      uploads = q->FieldByName(u"Count")->AsInteger();
      uploadSize = q->FieldByName(u"Size")->IsNull() ? 0 : q->FieldByName(u"Size")->AsFloat();
    }
    q->CloseUnprepare();
    if (uploads < 1)
      LogEntry(u"Success", Format(u"Finished data updates: %s %s<br>  no uploads processed, no new data.",
                                  {DateNow(), TimeNow()}));
    else
      LogEntry(u"Success", Format(u"Finished data updates: %s %s<br>  %d upload(s) totalling %f megabyte(s) processed",
                                  {DateNow(), TimeNow(), uploads, uploadSize}));
    ShowTimedMessage(u"Updates Complete");
    LogEntry(u"SectionEnd", u"Updates Complete");
  } catch (const Exception& e) {
    ShowMessage(u"Update failed: \r" + e.Message());
    LogEntry(u"MajorError", u"Update Failed: <br>" + e.Message());
  }
}

void TkvDBObject::RunThreadedDataUpdate() {
  // The caller object is made on the first request and used again by later ones.
  if (FThreadCaller == nullptr) FThreadCaller = new TkvThreadCaller(this);
  FThreadCaller->ExecuteDataUpdates();
}

void TkvDBObject::TestForUpgrades() {
  if (!DBConnected || HaveTestedForUpgrades) return;
  // Set before the first query, so a check that fails or finds nothing is not repeated. A call
  // made without a connection returns earlier and leaves the check open for a later call.
  HaveTestedForUpgrades = true;
  FLocalQ->RefreshData(u" SELECT Name FROM Configuration.Stores WHERE UPPER(Name) = UPPER('ServerDownloads') ");
  if (FLocalQ->Active() && !FLocalQ->IsEmpty()) {
    FLocalQ->CloseUnprepare();
    ExecData(u" SET FILES STORE TO ServerDownloads ");
    // Looks for the application's title with ".EXE" added, in any letter case. The title is quoted
    // because it becomes part of a literal.
    FLocalQ->RefreshData(u" SELECT Name, ModifiedOn  FROM Configuration.Files  WHERE UPPER(Name) = UPPER('" +
                         QuoteLiteral(Application()->Title() + u".EXE") + u"') ");
    const std::string program = UpgradeProgramFile.empty() ? ProgramFileName() : UpgradeProgramFile;
    // The store's file must be more than one full day newer. With a program file dated 45000.5, an
    // entry of 45001.2 stays silent and one of 45001.6 brings up the message.
    if (FLocalQ->Active() && !FLocalQ->IsEmpty() &&
        FLocalQ->FieldByName(u"ModifiedOn")->AsDateTime() > FileDateTime(program) + 1)
      ShowMessage(
          u"A check of your Cloud Download Store shows there is a new version of your App.\rPlease run the \"Ulmex "
          u"Upgrader\" program, and follow the instructions for downloading this new version.\rYou will have to fully "
          u"exit from this program before you do this.");
  }
  FLocalQ->CloseUnprepare();
}
