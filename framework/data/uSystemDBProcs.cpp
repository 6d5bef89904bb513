// The system database's procedure runner and scratch query (see
// uSystemDB.h).
#include "framework/data/uDBProcRunner.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbsysutils.h"

// Runs stored procedures and ad-hoc queries for the system database. One procedure object, created
// on first use while connected, serves execution, the result grid and its closing: running a
// procedure hands the runner a callback that opens the grid, and the grid gets a callback that
// closes the procedure. Queries go separately through LocalQ, which RefreshData must open before
// fields can be read.
TZQBStoredProc* TkvSystemDB::StoredProc() {
  if (!Connected()) throw Exception(u"Database is not yet connected, cannot access Stored Procedure Object.");
  if (FStoredProc == nullptr) {
    FStoredProc = new TZQBStoredProc(this);
    FStoredProc->SetDatabaseName(DatabaseName());
    FStoredProc->SetSessionName(SessionName());
  }
  return FStoredProc;
}

std::u16string TkvSystemDB::ExecuteProcByName(const std::u16string& aStoredProcName, const std::u16string& aTitle,
                                              bool aConfirmFirst, const std::u16string& aUserMessage) {
  return kvproc::ExecuteProcByName(StoredProc(), aStoredProcName, aTitle, aConfirmFirst, aUserMessage,
                                   [this](const std::u16string& Title) { ShowProcDataGrid(Title); });
}

void TkvSystemDB::ShowProcDataGrid(const std::u16string& aTitle) {
  kvproc::ShowProcDataGrid(StoredProc(), aTitle, [this] { ProcGridCloseQuery(); });
}

void TkvSystemDB::ProcGridCloseQuery() {
  // Tests the pointer directly, because StoredProc() would create the object, or throw when the
  // database is disconnected.
  if (FStoredProc != nullptr) kvproc::CloseProc(FStoredProc);
}

void TkvSystemDB::RefreshData(const std::u16string& aSQLString) {
  LocalQ->Close();
  LocalQ->UnPrepare();
  LocalQ->SQL()->SetText(aSQLString);
  LocalQ->Open();
}

void TkvSystemDB::RefreshData(const std::u16string& aSQLString, std::initializer_list<Variant> Args) {
  RefreshData(Format(aSQLString, Args));
}

TField* TkvSystemDB::FieldByName(const std::u16string& aFieldName) {
  if (!LocalQ->Active()) throw Exception(u"SystemDB LocalQ not yet open");
  TField* field = LocalQ->FindField(aFieldName);
  if (field == nullptr) throw Exception(Format(u"SystemDB LocalQ does not include the field: %s", {aFieldName}));
  return field;
}

int32_t TkvSystemDB::RecordCount() {
  // A closed query and an empty result both give -1, so callers cannot tell them apart by this
  // value.
  if (!LocalQ->Active() || LocalQ->IsEmpty()) return -1;
  return LocalQ->RecordCount();
}

void TkvSystemDB::NextRecord() { LocalQ->Next(); }

void TkvSystemDB::CloseQuery() {
  LocalQ->Close();
  LocalQ->UnPrepare();
}
