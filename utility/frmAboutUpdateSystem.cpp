// The about and update window (see frmAboutUpdateSystem.h).
#include "utility/frmAboutUpdateSystem.h"

#include <optional>
#include <utility>
#include <vector>

#include "engine/components/zqbcompsession.h"
#include "engine/components/zqbcompstoredproc.h"
#include "framework/business/uEntities.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uGlobalDialogs.h"
#include "framework/layouts/uGridForms.h"
#include "framework/layouts/uGrids.h"
#include "framework/views/uDataviewers.h"
#include "framework/views/uIDListViewersLogic.h"
#include "platform/core/zqbsysutils.h"
#include "utility/frmAboutUpdateSystemLogic.h"

using namespace aboutupdate;

namespace {

// The session runs aSQL; False when the engine refuses it.
bool SessionRuns(const std::u16string& aSQL) {
  // Used as a probe: StoreFilesText turns the two answers into the choice of its query, so a
  // refusal is an answer here and not an error to show.
  try {
    DBObject()->Session()->Execute(aSQL, nullptr, nullptr);
    return true;
  } catch (const Exception&) {
    return false;
  }
}

// The server session the published updates come from: a remote session at
// exactly 127.0.0.1 (an in-process session carries that address too, but
// reaches no server).
bool AtLocalServer() {
  // A missing database object gives a null session and so False, which lets the window be built
  // before a database is there.
  TkvSession* s = DBObject() != nullptr ? DBObject()->Session() : nullptr;
  return s != nullptr && s->SessionType() == stRemote && s->RemoteAddress() == u"127.0.0.1";
}

// Called from catch blocks that still have a message to show. An exception leaving it would
// replace that message.
void UnPrepareQuietly(TZQBStoredProc* aProc) {
  try {
    aProc->UnPrepare();
  } catch (...) {
    // Its own failure is the one reported.
  }
}

}  // namespace

// Builds the controls once and runs no query; the contents come with showEvent. Away from the
// local server PublishedUpdatesGrid and Splitter1 stay null, so the methods that use the grid test
// it first.
TDataUpdateSystemForm::TDataUpdateSystemForm(TComponent* aOwner) : TForm(aOwner) {
  SetName(u"DataUpdateSystemForm");
  SetCaption(u"About");
  SetClientWidth(900);
  SetClientHeight(720);
  Position = poMainFormCenter;

  FButtons = new TPanel(this);
  FButtons->SetName(u"pnlButtons");
  FButtons->SetParent(this);
  // 670 + 50 is the client height of 720, so the panel already lies at the bottom edge before it
  // is aligned there.
  FButtons->SetBounds(0, 670, 900, 50);
  FButtons->SetAlign(alBottom);
  auto button = [this](const char16_t* aName, const char16_t* aCaption, int32_t aLeft) {
    auto* b = new TButton(FButtons);
    b->SetName(aName);
    b->SetParent(FButtons);
    b->SetBounds(aLeft, 8, 170, 34);
    b->SetCaption(aCaption);
    return b;
  };
  btnUpdateNow = button(u"btnUpdateNow", u"Update Now", 10);
  btnViewPending = button(u"btnViewPending", u"View Pending Updates", 190);
  // 720 + 170 ends at 890, 10 short of the width of 900. The right anchor set next keeps that
  // distance when the window is resized.
  btnClose = button(u"btnClose", u"Close", 720);
  btnClose->SetAnchors(akTop | akRight);

  AboutViewer = new TkvBaseHtPanel(this, u"AboutViewer", alLeft, ditIcon);
  AboutViewer->SetParent(this);
  AboutViewer->SetWidth(450);
  AboutViewer->SetAnchors(akLeft | akTop | akRight | akBottom);
  AboutViewer->LoadSettings();
  AboutViewer->SetStyleSheet(IDListStyleSheet());

  if (!AtLocalServer()) {
    btnUpdateNow->SetEnabled(false);
  } else {
    PublishedUpdatesGrid = new TkvCDSGrid(this);
    PublishedUpdatesGrid->SetName(u"PublishedUpdatesGrid");
    PublishedUpdatesGrid->SetParent(this);
    // A grid starts client-aligned: freed from that and given its 300 above
    // the buttons before it aligns to the bottom, so the page keeps the rest.
    PublishedUpdatesGrid->SetAlign(alNone);
    // With the sizes above this is 720 - 50 - 300 = 370, so the grid spans 370 to 670 and ends
    // where the button panel begins.
    PublishedUpdatesGrid->SetBounds(0, ClientHeight() - FButtons->Height() - 300, ClientWidth(), 300);
    PublishedUpdatesGrid->SetAlign(alBottom);
    PublishedUpdatesGrid->SetGridCaption(u"Published updates waiting to be processed ...");
    PublishedUpdatesGrid->OnDblClick = [this](TObject*) {
      TDataSet* d = PublishedUpdatesGrid->DataSet();
      // A double click can come with no query open or no rows, when there is no record to read
      // from.
      if (d == nullptr || d->IsEmpty()) return;
      // FindField gives null for a column the query lacks. It is passed on as an empty text, and
      // ShowPublishedUpdate reports a table or an ID list it cannot use.
      TField* table = d->FindField(u"TableName");
      TField* ids = d->FindField(u"IDs");
      ShowPublishedUpdate(table != nullptr ? table->AsString() : u"", ids != nullptr ? ids->AsString() : u"");
    };
    Splitter1 = new TSplitter(this);
    Splitter1->SetName(u"Splitter1");
    Splitter1->SetParent(this);
    // A thin bar just above the grid (made otherwise as high as the room left).
    Splitter1->SetAlign(alNone);
    Splitter1->SetBounds(0, PublishedUpdatesGrid->Top() - 5, ClientWidth(), 5);
    Splitter1->SetAlign(alBottom);
    Splitter1->SetTop(ClientHeight() - 310);
  }

  btnUpdateNow->OnClick = [this](TObject*) { UpdateNowClick(); };
  btnViewPending->OnClick = [this](TObject*) { ViewPendingClick(); };
  btnClose->OnClick = [this](TObject*) { CloseClick(); };
  // Hiding keeps the window and what it holds, such as the address in FRemoteIP and the two list
  // windows, for the next show.
  OnClose = [](TObject*, TCloseAction& Action) { Action = caHide; };
}

TDataUpdateSystemForm::~TDataUpdateSystemForm() = default;

void TDataUpdateSystemForm::showEvent(QShowEvent* E) {
  TForm::showEvent(E);
  RefreshInfo();
  btnUpdateNow->SetEnabled(true);
}

// The fallback text is stored in FRemoteIP like a real address. A failed or empty query is
// therefore not repeated at later refreshes of this window.
const std::u16string& TDataUpdateSystemForm::RemoteIP() {
  if (!FRemoteIP.empty()) return FRemoteIP;
  TkvQuery* q = DBExecQ();
  try {
    // The query comes from DBExecQ and is not made here, so it is released from its last statement
    // before it gets a new one, and again after use.
    q->CloseUnprepare();
    q->SQL()->SetText(kRemoteIPSQL);
    q->Open();
    // The text is taken out before the query closes, since the fields belong to the open result.
    FRemoteIP = q->IsEmpty() ? u"" : q->Fields(0)->AsString();
    q->CloseUnprepare();
  } catch (const Exception&) {
    q->CloseUnprepare();
    FRemoteIP = kNoRemoteIP;
  }
  if (FRemoteIP.empty()) FRemoteIP = kNoRemoteIP;
  return FRemoteIP;
}

// Tries both stores and lets StoreFilesSQL build a query for those that answered. With no query to
// run the result is empty, and the page is still built.
std::u16string TDataUpdateSystemForm::StoreFilesText() {
  const bool uploads = SessionRuns(kUploadsStoreSQL);
  const bool downloads = SessionRuns(kDownloadsStoreSQL);
  const std::u16string sql = StoreFilesSQL(uploads, downloads);
  if (sql.empty()) return u"";
  std::u16string text;
  TkvQuery* q = DBExecQ();
  try {
    q->CloseUnprepare();
    q->SQL()->SetText(sql);
    q->Open();
    // The break follows each name, the last one too: rows a and b give "a<br>b<br>".
    for (q->First(); !q->Eof(); q->Next()) text += q->Fields(0)->AsString() + u"<br>";
  } catch (const Exception&) {
    // Drops the names read so far, so a list cut short by an error is not shown as if it were
    // complete.
    text.clear();
  }
  q->CloseUnprepare();
  return text;
}

// Runs two queries that fail independently: an error in the first sets failed, one in the second
// only leaves uids empty. Rows read before an error are kept and passed on together with the flag.
std::u16string TDataUpdateSystemForm::UpdateProcessText() {
  std::vector<TUpdateRow> rows;
  bool failed = false;
  TkvQuery* q = DBExecQ();
  try {
    // The files store is a setting of the session, and StoreFilesText runs its own store
    // statements earlier in RefreshInfo, so it is set again here instead of relying on what was
    // left.
    DBObject()->Session()->Execute(u" SET Files Store TO Uploads", nullptr, nullptr);
    q->CloseUnprepare();
    q->SQL()->SetText(kUpdateProcessSQL);
    q->Open();
    for (q->First(); !q->Eof(); q->Next()) {
      TUpdateRow r;
      r.Type = q->FieldByName(u"Type")->AsString();
      r.CreatedOn = q->FieldByName(u"CreatedOn")->AsString();
      r.Size = q->FieldByName(u"Size")->AsFloat();
      r.Count = q->FieldByName(u"Count")->AsInteger();
      rows.push_back(r);
    }
    q->CloseUnprepare();
  } catch (const Exception&) {
    failed = true;
  }
  // The UID line stays out for a system database whose UIDGenerator keeps
  // no range end (NextMaxUID): the stores' state is still shown.
  std::optional<std::pair<int64_t, int64_t>> uids;
  try {
    // Also cleans up after the first block, whose own closing call is skipped when it throws.
    q->CloseUnprepare();
    q->SQL()->SetText(kUIDSQL);
    q->Open();
    if (!q->IsEmpty()) uids = std::make_pair(q->Fields(0)->AsLargeInt(), q->Fields(1)->AsLargeInt());
  } catch (const Exception&) {
    uids.reset();
  }
  q->CloseUnprepare();
  // The namespace has to be named: inside the class the plain name finds this method, which takes
  // no arguments.
  return aboutupdate::UpdateProcessText(rows, uids, failed);
}

bool TDataUpdateSystemForm::PendingUpdatesExist() {
  int32_t found = 0;
  TkvQuery* q = DBExecQ();
  // Each statement has its own try block, so one that fails does not hide the other: if the first
  // throws and the second finds 3 rows, found is 3 and the result True.
  for (const char16_t* sql : {kPendingUpdatesSQL, kPendingFilesSQL}) {
    try {
      q->CloseUnprepare();
      q->SQL()->SetText(sql);
      q->Open();
      found += q->RecordCount();
    } catch (const Exception&) {
      // A store that is not set lists nothing.
    }
    q->CloseUnprepare();
  }
  return found > 0;
}

void TDataUpdateSystemForm::RefreshPublishedUpdates() {
  if (PublishedUpdatesGrid == nullptr) return;
  // Closed before the procedure runs and opened again only after it succeeded, so a failure leaves
  // no outdated list on show.
  PublishedUpdatesGrid->CloseQuery();
  // Declared outside the try block so that the handler can release it. It is still null when
  // GetStoredProc itself throws.
  TZQBStoredProc* proc = nullptr;
  try {
    ShowTimedMessage(u"Compiling list of updated records on this machine ...");
    proc = DBObject()->GetStoredProc();
    proc->Close();
    proc->UnPrepare();
    proc->SetStoredProcName(u"Updates_LogUpdatesWaiting");
    proc->ExecProc();
    proc->UnPrepare();
    PublishedUpdatesGrid->SetSQLStr(kWaitingSummarySQL);
  } catch (const Exception& e) {
    if (proc != nullptr) UnPrepareQuietly(proc);
    // Shown and not thrown on, so that RefreshInfo and the update that called it can finish.
    ShowMessage(kWaitingProcedureMissing + e.Message());
  }
}

// Needs a database object with a session, which it uses without a test. The facts are gathered
// first and the page is set in one go, so the viewer never shows a half-filled page.
void TDataUpdateSystemForm::RefreshInfo() {
  DBName = DBObject()->DatabaseName();
  SetCaption(u"About " + DBName);
  TAboutFacts facts;
  facts.DBName = DBName;
  TkvSession* s = DBObject()->Session();
  facts.IPAddress = s->RemoteAddress();
  facts.Port = s->RemotePort();
  facts.MainFolder = s->LocalConfigPath();
  facts.RemoteIP = RemoteIP();
  facts.StoreFiles = StoreFilesText();
  facts.UpdateProcess = UpdateProcessText();
  if (TkvGlobalDialogs* g = GetGlobalDialogs()) facts.Version = g->ApplicationVersion();
  FAboutPage = aboutupdate::AboutPage(facts);
  AboutViewer->SetContent(FAboutPage);
  btnViewPending->SetEnabled(PendingUpdatesExist());
  // Last, because it may show a message: the page and the pending button are up to date by then.
  RefreshPublishedUpdates();
}

// Both buttons are off while the update runs, so it cannot be started twice or closed from here.
// Close comes back afterwards, but Update Now stays off until the next show event.
void TDataUpdateSystemForm::UpdateNowClick() {
  btnUpdateNow->SetEnabled(false);
  btnClose->SetEnabled(false);
  try {
    DBObject()->UpdatesExecute();
  } catch (...) {
    // A failed update may have done part of its work, so the page is refreshed before the same
    // exception is thrown on.
    RefreshInfo();
    btnClose->SetEnabled(true);
    throw;
  }
  RefreshInfo();
  btnClose->SetEnabled(true);
}

// The procedure must finish before the window gets its query, and an error ends the method with a
// message and no window. The window is made at the first click and used again.
void TDataUpdateSystemForm::ViewPendingClick() {
  if (SavedUpdatesGridForm == nullptr) {
    SavedUpdatesGridForm = new TkvListGridForm(this, u"");
    SavedUpdatesGridForm->SetName(u"SavedUpdatesGridForm");
  }
  SavedUpdatesGridForm->Grid->CloseQuery();
  TZQBStoredProc* proc = DBObject()->GetStoredProc();
  try {
    proc->Close();
    proc->UnPrepare();
    proc->SetStoredProcName(u"Updates_LogUpdatesSaved");
    proc->ExecProc();
    proc->Close();
    proc->UnPrepare();
  } catch (const Exception& e) {
    UnPrepareQuietly(proc);
    ShowMessage(e.Message());
    return;
  }
  SavedUpdatesGridForm->SetSQLStr(kSavedSummarySQL);
  SavedUpdatesGridForm->ShowModal();
  // ShowModal returns when the window is closed, and the kept window would otherwise hold its
  // query open until the next click.
  SavedUpdatesGridForm->Grid->CloseQuery();
}

void TDataUpdateSystemForm::ShowPublishedUpdate(const std::u16string& aTableName, const std::u16string& aIDs) {
  TkvBusinessObject* bo = BusinessObjectByName(aTableName, false);
  if (bo == nullptr) {
    ShowMessage(u"Unable to find BusinessObject: " + aTableName);
    return;
  }
  // The IDs are checked before a window is made or changed, so a bad list leaves an open detail
  // window as it was.
  const std::optional<std::u16string> sql = UpdateDetailSQL(bo->ViewScript(), aIDs);
  if (!sql) {
    ShowMessage(u"The published update of " + aTableName + u" names no list of record IDs: \"" + aIDs + u"\"");
    return;
  }
  if (UpdatesDetailGridForm == nullptr) {
    UpdatesDetailGridForm = new TkvListGridForm(this, u"");
    UpdatesDetailGridForm->SetName(u"UpdatesDetailGridForm");
    UpdatesDetailGridForm->SetWidth(1200);
    UpdatesDetailGridForm->SetHeight(800);
    UpdatesDetailGridForm->RefreshOnOpen = true;
  }
  UpdatesDetailGridForm->SetSQLStr(*sql);
  UpdatesDetailGridForm->Grid->SetTableName(aTableName);
  // Not modal, so another record can be double-clicked while it is open; the same window then
  // takes the new query.
  UpdatesDetailGridForm->Show();
}

void TDataUpdateSystemForm::CloseClick() {
  // Closing only hides the window, so the grid's query has to be closed explicitly. The next show
  // fills the grid again through RefreshInfo.
  if (PublishedUpdatesGrid != nullptr) PublishedUpdatesGrid->CloseQuery();
  Close();
}
