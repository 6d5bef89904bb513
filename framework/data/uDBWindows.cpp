// The database object's pick windows, filter, self-test window, calendar
// events and the listing of its named texts, each through the narrow
// window interfaces of uFrameworkServices.h (see uDB.h).
#include <chrono>
#include <cmath>
#include <thread>

#include "framework/data/uDB.h"
#include "framework/data/uDBTester.h"
#include "framework/data/uDBText.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbinifiles.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"

using kvtext::Replaced;

namespace {

// The date-time as "yyyy-mm-dd hh:nn:ss".
std::u16string DateTimeText(double Value) { return kvtext::ShortDateText(Value) + u" " + kvtext::ShortTimeText(Value); }

}  // namespace

// Waits Ms milliseconds while the application's queue is processed.
void PauseProcessingMessages(int32_t Ms) {
  // The steady clock keeps the wait right when the system time is changed meanwhile. With Ms at 0
  // or below the loop is not entered, so the queue is not processed at all.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < end) {
    Application()->ProcessMessages();
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    // Sleeps at most 10 ms at a time, so that the queue is served often. If processing messages
    // ran past the end, the time left is negative and the sleep returns at once.
    std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
  }
}

std::u16string TkvDBObject::PickCommentsLinkedToTable(const std::u16string& aTableName) {
  // Without a window service there is nothing to pick from, and the result is an empty text.
  if (WindowService() == nullptr) return u"";
  return WindowService()->PickComments(Format(u"Select a \"Comment\" for the \"%s\" table", {aTableName}), aTableName);
}

int32_t TkvDBObject::PickTypesIDLinkedToTable(const std::u16string& aLinkTable, const std::u16string& aLinkField) {
  // Here 0 is the answer when no window service is present.
  if (WindowService() == nullptr) return 0;
  return WindowService()->PickTypeID(Format(u"Select a \"%s\" for the \"%s\" table", {aLinkField, aLinkTable}),
                                     aLinkTable, aLinkField);
}

void TkvDBObject::FilterData(TDataSet* aDataset, const std::u16string& /*aDefaultField*/) {
  if (aDataset == nullptr) return;
  // Every DisableControls needs its EnableControls, or the controls bound to the dataset stay
  // frozen. That is why the call is repeated in the catch branch, which then passes the exception
  // on.
  aDataset->DisableControls();
  try {
    if (WindowService() != nullptr) WindowService()->FilterDataset(aDataset);
  } catch (...) {
    aDataset->EnableControls();
    throw;
  }
  aDataset->EnableControls();
}

void TkvDBObject::ShowTestSelectionFormAndRunTests() { DBTester()->TestingSelectionForm()->Show(); }

void TkvDBObject::DownloadImageFromURLAndSaveToImages(const std::u16string&, int32_t, const std::u16string&) {
  ShowMessage(u"Not yet implemented");
}

// Reads the file, prepares the insert, asks unless told not to, and then stores the event. The
// returned text tells the outcome: a load error, that nothing was inserted, or the event as the
// reader describes it.
std::u16string TkvDBObject::InsertExternalCalendarEventToDatabase(const std::u16string& aFileName,
                                                                  bool aDontConfirm) {
  std::unique_ptr<TkvCalendarEventReader> reader = CreateCalendarEventReader();
  if (reader != nullptr) reader->LoadFromFile(aFileName);
  if (reader == nullptr || !reader->IsAnEvent())
    return u"File did not load correctly, or did not include any event details";
  TkvQuery* q = FLocalQ;
  q->CloseUnprepare();
  // The values go in as parameters, so quotes in a summary or description from the file cannot
  // break the statement.
  q->SQL()->SetText(
      u" INSERT INTO Events (StaffID, DateStart, DateEnd, Memo) \r\n VALUES \r\n (:AuthorID, :ds, :de, :Memo) ");
  q->Prepare();
  const double start = reader->StartDate();
  const double end = reader->EndDate();
  q->ParamByName(u"AuthorID")->SetValue(Variant(FAuthorID));
  q->ParamByName(u"ds")->SetValue(Variant::FromDateTime(start));
  q->ParamByName(u"de")->SetValue(Variant::FromDateTime(end));
  const std::u16string summary = reader->Summary();
  // The summary becomes the first line of the memo and the long description follows it.
  q->ParamByName(u"Memo")->SetValue(Variant(summary + u"\r\n" + reader->LongDescription()));
  int32_t added = 0;
  // With aDontConfirm set the question is never shown, because the test stops at its first half.
  if (aDontConfirm ||
      SimpleCheck(Format(u"Add Event dated %s to %s to your diary?", {DateTimeText(start), DateTimeText(end)}), false)) {
    q->ExecSQL();
    q->UnPrepare();
    // The new row's ID: the newest event of this person.
    q->RefreshData(u" SELECT MAX(ID) FROM Events WHERE StaffID = " + Format(u"%d", {FAuthorID}) + u" ");
    // The ID goes into the log entry as a link such as "Events,12"; it is 0 if the query returns
    // no row.
    const int32_t id = q->DataPresent() ? q->Fields(0)->AsInteger() : 0;
    q->CloseUnprepare();
    AddToMessageLog(u"Success",
                    Format(u"Calendar Event Information attached to this email has been added to your Diary:<br>Date: "
                           u"%s.",
                           {kvtext::ShortDateText(start)}),
                    Format(u"Events,%d", {id}), summary, true, true);
    added = 1;
  } else {
    // The statement was prepared before the question, so a refusal has to release it too.
    q->CloseUnprepare();
  }
  if (added == 0) {
    ShowTimedMessage(u"No events inserted ...");
    return u"No events inserted.";
  }
  ShowTimedMessage(
      Format(u"Done: %d event(s) added to your calendar.\rDetails will be visible in your Message Log", {added}));
  return reader->ToString();
}

TkvStringStore* TkvDBObject::StringStore() {
  // Created on first use and owned by the database object; callers must not delete the pointer.
  if (!FStringStore) FStringStore = std::make_unique<TkvStringStore>();
  return FStringStore.get();
}

// Choice 0 writes the names, 1 the names with their SQL, and any other answer writes nothing.
// Without a dialog service the names are written. The result is the path of the file, or empty if
// none was written.
std::u16string TkvDBObject::SaveStringStoreContents(const std::string& Folder) {
  const int32_t choice =
      DialogService() != nullptr
          ? DialogService()->SelectItemFromList({u"Just Resource Names", u"Resource Names and SQL", u"Exit without saving"},
                                                0, u"Please pick one of the following")
          : 0;
  std::u16string written;
  if (choice == 0 || choice == 1) {
    // A given folder gets a slash added, while the program folder is used as it comes and must
    // already end with one.
    const std::string folder = Folder.empty() ? ProgramFolder() : Folder + "/";
    const double now = LocalNow();
    // Colons are not allowed in Windows file names, so 14:05:09 gives "ResourcesStringStore
    // 14-05-09.html". The name holds no date.
    const std::string name =
        folder + "ResourcesStringStore " +
        ZQBToUtf8(Replaced(kvtext::ShortTimeText(now), u":", u"-")) + ".html";
    // Puts a line break after each comma of the name list, so "A,B" becomes "A,<br>B".
    const std::u16string page =
        choice == 0 ? u"<html><body><h1>Resources used by the system</h1>" +
                          Replaced(StringStore()->CommaText(), u",", u",<br>") + u"</body></html>"
                    : StringStore()->AllResources();
    if (WriteFileReplacing(name, ZQBToUtf8(page), false)) written = ZQBFromUtf8(name);
    ShowTimedMessage(Format(u"\"ResourcesStringStore\" file saved to : \"%s\"", {ZQBFromUtf8(folder)}));
  } else {
    ShowTimedMessage(u"Exited without Saving");
  }
  // Waits on both paths, with the queue still processed, before returning to the caller.
  PauseProcessingMessages(SavePauseMs);
  return written;
}
