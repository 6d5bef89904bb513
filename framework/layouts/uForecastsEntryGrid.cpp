// The forecast batch entry window (see uForecastsEntryGrid.h).
#include "framework/layouts/uForecastsEntryGrid.h"

#include <QDate>

#include <cmath>
#include <vector>

#include "engine/components/zqbcompdatabase.h"
#include "framework/business/uEntities.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uForms.h"
#include "platform/core/zqbsysutils.h"
#include "platform/data/zqbmemdataset.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbtoolbars.h"

namespace {

// C needs a constructor that takes the parent. The parent is passed there and to SetParent, and
// the bounds are set last, relative to that parent.
template <class C>
C* Place(TControl* aParent, int32_t L, int32_t T, int32_t W, int32_t H) {
  C* c = new C(aParent);
  c->SetParent(aParent);
  c->SetBounds(L, T, W, H);
  return c;
}

TLabel* LabelAt(TControl* aParent, int32_t L, int32_t T, const std::u16string& aText) {
  auto* l = Place<TLabel>(aParent, L, T, 90, 20);
  l->SetCaption(aText);
  return l;
}

// Text that can't be converted counts as 0, so ActivateClick can pass the four start and end
// fields straight to ForecastSeries without handling exceptions.
double Number(const TEdit* aEdit) {
  try {
    return Variant(aEdit->Text()).AsDouble();
  } catch (const Exception&) {
    return 0.0;
  }
}

}  // namespace

// The base class gets the table name plus "ForecastsGrid" as the settings name, for example
// "RegionsForecastsGrid". InstallForecastsEntry finds an open form again by that name, so both
// places must build it alike.
TkvForecastsEntryGrid::TkvForecastsEntryGrid(TComponent* aOwner, const std::u16string& aTableName)
    : TkvCDSGridForm(aOwner, aTableName + u"ForecastsGrid", u"Forecast Batch Entry Screen"), FTableName(aTableName) {
  // Posting stays off until ActivateClick has filled the grid with rows.
  tbPost->SetEnabled(false);
  tbPost->SetCaption(u"Insert New Forecasts");
  tbPost->SetWidth(180);
  SetWidth(840);
  SetHeight(840);
  tbActivate = MainToolbar->AddButtonWithWideCaption(u"Activate", 30, [this](TObject* s) { ActivateClick(s); },
                                                     u"Activate the Grid, adding the correct number of rows");
  tbUndo = MainToolbar->AddButton(u"Undo", 8, [this](TObject* s) { UndoClick(s); },
                                  u"Undo last insert of Forecast records");
  // Undo stays off until tbPostClick has recorded inserted IDs.
  tbUndo->SetEnabled(false);
  Grid->SetTableName(u"Forecasts");
  BuildInfoPanel();
}

// Runs at the end of the constructor because it reads the toolbar's position and FTableName.
void TkvForecastsEntryGrid::BuildInfoPanel() {
  pnlInfo = new TPanel(this);
  pnlInfo->SetParent(this);
  pnlInfo->SetAlign(alTop);
  pnlInfo->SetHeight(161);
  // Below the toolbar, above the grid.
  pnlInfo->SetTop(MainToolbar->Top() + MainToolbar->Height());
  lblTableName = Place<TLabel>(pnlInfo, 11, 10, 470, 23);
  // Works on a copy of the font, so the changes reach the label only through SetFont.
  TFont bold = lblTableName->Font();
  bold.Size = 14;
  bold.Style = fsBold;
  lblTableName->SetFont(bold);
  lblTableName->SetCaption(u"Add forecasts for table: " + FTableName);
  LabelAt(pnlInfo, 11, 40, u"Name");
  edtName = Place<TEdit>(pnlInfo, 104, 37, 356, 26);
  LabelAt(pnlInfo, 11, 72, u"DateStart");
  dtStart = Place<TDateEdit>(pnlInfo, 104, 69, 121, 26);
  const QDate today = QDate::currentDate();
  dtStart->SetDate(ForecastDate(today.year(), today.month(), today.day()));
  LabelAt(pnlInfo, 11, 121, u"PeriodType");
  // The combo is used in two ways: its text decides the date step in DateIncrementPeriod, and its
  // ID is stored as PeriodTypeID by tbPostClick.
  PeriodLookup = new TkvComboBox(pnlInfo, u" SELECT Name, ID  FROM Types  WHERE LinkTable = 'Forecasts'  AND "
                                          u"LinkField = 'PeriodTypeID' ");
  PeriodLookup->SetParent(pnlInfo);
  PeriodLookup->SetBounds(104, 118, 121, 26);
  LabelAt(pnlInfo, 260, 72, u"RecordsToInsert");
  edtCountEntries = Place<TEdit>(pnlInfo, 360, 69, 100, 26);
  edtCountEntries->SetText(u"12");
  LabelAt(pnlInfo, 576, 14, u"Start");
  LabelAt(pnlInfo, 701, 14, u"End");
  LabelAt(pnlInfo, 488, 40, u"Quantity");
  edtQtyStart = Place<TEdit>(pnlInfo, 576, 37, 100, 26);
  edtQtyEnd = Place<TEdit>(pnlInfo, 701, 37, 100, 26);
  LabelAt(pnlInfo, 488, 72, u"Value");
  edtValueStart = Place<TEdit>(pnlInfo, 576, 69, 100, 26);
  edtValueEnd = Place<TEdit>(pnlInfo, 701, 69, 100, 26);
  // Starting at 0 lets a user who only forecasts values leave the quantities alone, and the other
  // way round.
  for (TEdit* e : {edtQtyStart, edtQtyEnd, edtValueStart, edtValueEnd}) e->SetText(u"0");
  auto* bevel = Place<TPanel>(pnlInfo, 9, 105, 793, 4);
  // A panel 4 pixels high with a line frame serves as the divider.
  bevel->setFrameShape(QFrame::HLine);
  lblDescription = Place<TLabel>(pnlInfo, 256, 114, 561, 44);
  lblDescription->setWordWrap(true);
  lblDescription->SetCaption(
      u"Forecasts batch entry. Enter values in the above fields, and Activate. The system will use the data you have "
      u"added to create a set of data which you can manually edit and update. Click \"Post\" to actually insert these "
      u"rows into the database.");
  // Each call places its second widget after its first, so the calls must follow the chain: name,
  // value end, quantity end, value start, quantity start, record count, start date.
  QWidget::setTabOrder(edtName, edtValueEnd);
  QWidget::setTabOrder(edtValueEnd, edtQtyEnd);
  QWidget::setTabOrder(edtQtyEnd, edtValueStart);
  QWidget::setTabOrder(edtValueStart, edtQtyStart);
  QWidget::setTabOrder(edtQtyStart, edtCountEntries);
  QWidget::setTabOrder(edtCountEntries, dtStart);
}

// Besides returning the period, this leaves the step in DaysIncrement for weekly and custom
// periods; for other periods DaysIncrement stays as it was.
TDateIncrementPeriod TkvForecastsEntryGrid::DateIncrementPeriod() {
  if (FDateIncrementPeriod != dipUnKnown) return FDateIncrementPeriod;
  const std::u16string name = PeriodLookup->currentText().trimmed().toStdU16String();
  FDateIncrementPeriod = PeriodOfName(name);
  if (FDateIncrementPeriod == dipWeekly) DaysIncrement = 7;
  // A custom period keeps its number of days as text in the Description of its Types row.
  if (FDateIncrementPeriod == dipCustom) {
    TkvQuery* q = DBExecQ();
    q->CloseUnprepare();
    q->RefreshData(Format(u" SELECT Description FROM Types WHERE ID = %d", {PeriodLookup->GetID()}));
    // A missing row gives an empty text, which goes through the same conversion as any other
    // description.
    const std::u16string description = q->Active() && !q->IsEmpty() ? q->Fields(0)->AsString() : u"";
    q->CloseUnprepare();
    try {
      DaysIncrement = Variant(description).AsInteger();
      // Comparing both conversions rejects fractions: "14" passes as 14 equals 14.0, while "7.5"
      // can't equal a whole number. The exception joins the path for unreadable text, which sets
      // 30 days and tells the user.
      if (double(DaysIncrement) != Variant(description).AsDouble()) throw EConvertError(u"not whole");
    } catch (const Exception&) {
      DaysIncrement = 30;
      ShowMessage(Format(u"Period Type: \"%s\" does not have an entry in its \"Description\" field for the number of "
                         u"days\rInstead: \"%s\" is entered there. \rPlease correct this so that Forecasts can be "
                         u"added correctly for this PeriodType",
                         {name, description}));
    }
  }
  return FDateIncrementPeriod;
}

// A value below 1 means the forecasts belong to the table as a whole, and tbPostClick then leaves
// LinkID out of its insert.
void TkvForecastsEntryGrid::SetLinkID(int32_t Value, const std::u16string& aRecordName) {
  FLinkID = Value;
  if (Value > 0 && lblTableName != nullptr) lblTableName->SetCaption(u"Add Forecasts for: " + aRecordName);
}

// Builds the proposed rows in memory only; the database is not written until tbPostClick. The
// input is checked before the dataset is touched, so a refused entry leaves the rows already in
// the grid.
void TkvForecastsEntryGrid::ActivateClick(TObject* /*Sender*/) {
  TkvForecastInput input;
  input.Name = edtName->Text();
  input.ValueStart = edtValueStart->Text();
  input.ValueEnd = edtValueEnd->Text();
  input.QtyStart = edtQtyStart->Text();
  input.QtyEnd = edtQtyEnd->Text();
  input.Count = edtCountEntries->Text();
  input.PeriodText = PeriodLookup->currentText().trimmed().toStdU16String();
  const std::u16string complaints = ForecastComplaints(input);
  if (!complaints.empty()) {
    ShowMessage(complaints + u"\r... cannot continue, please amend values");
    return;
  }
  int32_t count = 0;
  try {
    count = Variant(input.Count).AsInteger();
  } catch (const Exception&) {
    // A count that can't be converted becomes 0 rather than letting the exception leave the click
    // handler.
    count = 0;
  }
  // The period first: finding it sets the days of a weekly or custom step
  // (read in the same call, its order of arguments would be the compiler's).
  const TDateIncrementPeriod period = DateIncrementPeriod();
  const std::vector<TkvForecastRow> rows =
      ForecastSeries(dtStart->Date(), period, DaysIncrement, count, Number(edtValueStart), Number(edtValueEnd),
                     Number(edtQtyStart), Number(edtQtyEnd));
  TMemDataSet* cds = Grid->CDS;
  // The structure is made once; later activations reuse it and only replace the rows.
  if (!DatasetCreated) {
    // Closed first because the field definitions are replaced before CreateDataSet builds the new
    // structure.
    cds->Close();
    // Rows of this window's own, not of the grid's statement.
    cds->SetProvider(nullptr);
    cds->FieldDefs()->Clear();
    // Not filled during activation; tbPostClick writes the database identity here after the
    // insert.
    cds->FieldDefs()->Add(u"ID", ftInteger);
    cds->FieldDefs()->Add(u"DateStart", ftDate);
    cds->FieldDefs()->Add(u"Name", ftString, 40);
    cds->FieldDefs()->Add(u"Value", ftFloat);
    cds->FieldDefs()->Add(u"Quantity", ftFloat);
    cds->CreateDataSet();
    DatasetCreated = true;
  }
  // Activating again discards the earlier rows, including changes made by hand in the grid.
  cds->EmptyDataSet();
  for (const TkvForecastRow& r : rows) {
    cds->Append();
    cds->FieldByName(u"DateStart")->SetValue(Variant::FromDateTime(r.DateStart));
    cds->FieldByName(u"Name")->SetAsString(input.Name);
    cds->FieldByName(u"Value")->SetAsFloat(r.Value);
    cds->FieldByName(u"Quantity")->SetAsFloat(r.Quantity);
    cds->Post();
  }
  cds->First();
  tbPost->SetEnabled(true);
}

// Works in two passes over the grid: the first inserts each row and collects its ID inside the
// transaction, the second writes the IDs back and logs them after the commit. A refused question
// or an inactive dataset ends it before anything is written.
void TkvForecastsEntryGrid::tbPostClick(TObject* Sender) {
  if (!SimpleCheck(Format(u"Insert Forecasts for \"%s\"", {FTableName}))) return;
  TMemDataSet* cds = Grid->CDS;
  if (!cds->Active()) return;
  const int32_t periodID = PeriodLookup->GetID();
  const int32_t staff = DBObject()->AuthorID();
  // Values shared by all rows are formatted into the text, and those that differ per row are
  // parameters. The argument order must follow the placeholders: period 3, table Regions, link 12
  // and staff 5 end as "'Regions', 12, 5". Without a link the LinkID column is not named at all.
  const std::u16string sql =
      FLinkID < 1
          ? Format(u" INSERT INTO Forecasts \r (Name, DateStart, PeriodTypeID, \"Value\", Quantity, LinkTable, StaffID) "
                   u"\r VALUES \r (:Name, :DateStart, %d, :Value, :Quantity, '%s', %d) ",
                   {periodID, QuoteLiteral(FTableName), staff})
          : Format(u" INSERT INTO Forecasts \r (Name, DateStart, PeriodTypeID, \"Value\", Quantity, LinkTable, LinkID, "
                   u"StaffID) \r VALUES \r (:Name, :DateStart, %d, :Value, :Quantity, '%s', %d, %d) ",
                   {periodID, QuoteLiteral(FTableName), FLinkID, staff});
  // All the rows or none: a failing insert takes back those before it.
  TZQBDatabase* db = DBObject()->Database();
  // A transaction that is already open is joined, not nested; its owner then decides on commit or
  // rollback, and this method does neither.
  const bool own = db != nullptr && !db->InTransaction();
  if (own) db->StartTransaction(TZQBStringsArray{}, -1);
  std::vector<int32_t> ids;
  TkvQuery* q = DBExecQ();
  try {
    for (cds->First(); !cds->Eof(); cds->Next()) {
      // The same query object runs the INSERT and the SELECT in every round, so text and
      // parameters have to be set afresh for each row.
      q->CloseUnprepare();
      q->SQL()->SetText(sql);
      q->ParamByName(u"Name")->SetValue(Variant(cds->FieldByName(u"Name")->AsString()));
      TParam* date = q->ParamByName(u"DateStart");
      // The type is set before the value so that the parameter is bound as a date.
      date->SetDataType(ftDate);
      date->SetValue(cds->FieldByName(u"DateStart")->Value());
      q->ParamByName(u"Value")->SetValue(Variant(cds->FieldByName(u"Value")->AsFloat()));
      q->ParamByName(u"Quantity")->SetValue(Variant(cds->FieldByName(u"Quantity")->AsFloat()));
      q->ExecSQL();
      q->CloseUnprepare();
      // The row's identity: the highest ID, the table being ours until
      // the commit.
      q->RefreshData(u" SELECT MAX(ID) FROM Forecasts ");
      // Pushed in row order, which is what lets the second pass match IDs to rows by position.
      ids.push_back(q->Fields(0)->AsInteger());
      q->CloseUnprepare();
    }
    // Inside the try block, so a failing commit also reaches the rollback.
    if (own) db->Commit(true);
  } catch (...) {
    q->CloseUnprepare();
    // Checked again because a failed commit may already have ended the transaction. The exception
    // is passed on, which skips everything below.
    if (own && db->InTransaction()) db->Rollback();
    throw;
  }
  // Reached only when the inserts succeeded, so after a failure the IDs of the previous insert
  // stay available to UndoClick. Clearing them here limits undo to the latest insert.
  InsertedIDs.clear();
  size_t i = 0;
  // Starts again at the first row and steps the index along with it; the size test keeps the index
  // inside the list.
  for (cds->First(); !cds->Eof() && i < ids.size(); cds->Next(), ++i) {
    cds->Edit();
    cds->FieldByName(u"ID")->SetAsInteger(ids[i]);
    cds->Post();
    InsertedIDs += Variant(ids[i]).AsString() + u", ";
    DBObject()->LogEditHistory(u"Forecasts", u"INS", -1, ids[i]);
  }
  // Cuts the last separator: "101, 102, " becomes "101, 102". The test guards the unsigned
  // subtraction when no row was inserted.
  if (InsertedIDs.size() >= 2) InsertedIDs.resize(InsertedIDs.size() - 2);
  ShowTimedMessageFmt(u"Success: %d Forecasts records inserted", {Variant(int32_t(ids.size()))});
  tbUndo->SetEnabled(!ids.empty());
  // The inherited handler runs last, once the rows carry their IDs.
  TkvCDSGridForm::tbPostClick(Sender);
}

void TkvForecastsEntryGrid::UndoClick(TObject* /*Sender*/) {
  // An empty list would make "IN ()", which is not valid SQL.
  if (InsertedIDs.empty()) return;
  if (!SimpleCheck(u"Remove Forecast Records with IDs: \r" + InsertedIDs)) return;
  // The IDs are this window's own integers.
  RunSQL(u" DELETE FROM Forecasts WHERE ID IN (" + InsertedIDs + u") ");
  // The ID text is kept, but the button stays off until the next insert replaces it, so the same
  // delete isn't offered twice.
  tbUndo->SetEnabled(false);
}

// Registers the function that opens the window for a business object; it has to run before
// forecasts are opened that way.
void InstallForecastsEntry() {
  SetForecastsOpener([](TkvBusinessObject* aBO, int32_t aLinkID) {
    const std::u16string name = aBO->TableName + u"ForecastsGrid";
    TkvForecastsEntryGrid* form = nullptr;
    // The business object owns its form, so a form made earlier is found among its components and
    // used again with its entries. The search stops at the first match of both class and settings
    // name.
    for (int32_t i = 0; i < aBO->ComponentCount() && form == nullptr; ++i)
      if (auto* f = dynamic_cast<TkvForecastsEntryGrid*>(aBO->Components(i)); f != nullptr && f->IniName == name)
        form = f;
    if (form == nullptr) form = new TkvForecastsEntryGrid(aBO, aBO->TableName);
    // Set on every opening, before the window shows, because a reused form still holds the link of
    // its last use.
    form->SetLinkID(aLinkID, aLinkID > 0 ? aBO->FullName() : u"");
    form->ShowModal();
  });
}
