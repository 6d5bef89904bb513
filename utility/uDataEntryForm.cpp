// The data-entry dialog (see uDataEntryForm.h).
#include "utility/uDataEntryForm.h"

#include <exception>

#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "platform/core/zqbapplication.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbstdctrls.h"

namespace {

// Builds a dialog row by row at run time and turns what was typed into one UPDATE. Rows come from
// the caller one at a time, or from a dataset's fields through Execute and SetDataset. Each row is
// an entry that points to an editing control chosen by its kind; the panel keeps entries and
// labels and counts them, and that count places the next row. On OK the panel reads the controls
// into plain name, kind and text values, and the dataentry functions build the statement.
// TableName, WhereClause and ID must therefore be set before OK is pressed.
constexpr TColor kFormWhite = TColor(0xFFFFFF);
constexpr TColor kHelpNavy = TColor(0x800000);  // red 0, green 0, blue 128

// The engine formats the date. Without an engine the text is empty, and AssignmentList then leaves
// the date out of the UPDATE.
std::u16string SQLDate(double aDate) {
  TkvUlmServerEngine* engine = DBObject()->Engine();
  return engine != nullptr ? engine->DateToSQLStr(aDate) : std::u16string();
}

}  // namespace

// ---- One entry ------------------------------------------------------------------------------------

TkvDataEdit::TkvDataEdit(TkvDataEntryPanel* aPanel, const std::u16string& aFieldName, TkvDataEntryType aDataType,
                         const std::u16string& aLUString)
    : TComponent(aPanel), LUString(aLUString), FieldName(aFieldName), DataType(aDataType), Parent(aPanel) {
  switch (aDataType) {
    case detDate: {
      auto* date = new TDateEdit(aPanel);
      date->SetParent(aPanel);
      FCustomEdit = date;
      break;
    }
    case detBoolean:
    case detLookup:
    case detStringList: {
      std::u16string sql;
      // Only a lookup brings its choices as SQL. Booleans and string lists start with an empty
      // statement and get their choices as comma text.
      if (aDataType == detLookup && !aLUString.empty()) sql = ResourceSQL(aLUString);
      auto* combo = new TkvComboBox(aPanel, sql);
      combo->SetParent(aPanel);
      if (aDataType == detBoolean) combo->Items().SetCommaText(u"true, false");
      FCustomEdit = combo;
      break;
    }
    // Text, numbers, memos and detAuto share the plain edit. The difference between them shows
    // only when the SQL is made.
    default: {
      auto* edit = new TEdit(aPanel);
      edit->SetParent(aPanel);
      FCustomEdit = edit;
      break;
    }
  }
  // The members' defaults apply here (left 110, top 0, width 180, height 24), so an entry has a
  // usable size before the dialog places it.
  FCustomEdit->SetBounds(FLeft, FTop, FWidth, FHeight);
}

// The four setters keep the entry's copy of the geometry and the control's in step. Moving the
// control directly would leave Width, Top, Height and Left out of date.
void TkvDataEdit::SetWidth(int32_t Value) {
  FWidth = Value;
  if (FCustomEdit != nullptr) FCustomEdit->SetWidth(Value);
}
void TkvDataEdit::SetTop(int32_t Value) {
  FTop = Value;
  if (FCustomEdit != nullptr) FCustomEdit->SetTop(Value);
}
void TkvDataEdit::SetHeight(int32_t Value) {
  FHeight = Value;
  if (FCustomEdit != nullptr) FCustomEdit->SetHeight(Value);
}
void TkvDataEdit::SetLeft(int32_t Value) {
  FLeft = Value;
  if (FCustomEdit != nullptr) FCustomEdit->SetLeft(Value);
}

// A null or empty value returns before anything is stored, so an earlier DataValue and the
// control's text both survive.
void TkvDataEdit::SetDataValue(const Variant& Value) {
  if (Value.IsNull() || Value.IsEmpty()) return;
  // Stored before the conversion: DataValue returns the value even when the control fails to show
  // it.
  FDataValue = Value;
  try {
    if (auto* date = dynamic_cast<TDateEdit*>(FCustomEdit))
      date->SetDate(Value.AsDateTime());
    else if (auto* combo = dynamic_cast<TComboBox*>(FCustomEdit))
      combo->SetText(Value.AsString());
    else if (auto* edit = dynamic_cast<TEdit*>(FCustomEdit))
      edit->SetText(Value.AsString());
  } catch (const std::exception& e) {
    // A value the control cannot show leaves it as it was.
    TraceMessage(u"TkvDataEdit " + FieldName + u": " + ZQBFromUtf8(e.what()));
  }
}

// Reads the control, not FDataValue, so the user's edits are what gets written.
std::u16string TkvDataEdit::ValueText() const {
  // A memo is shown in its edit but reads as empty, so AssignmentList skips it and ItemValue gives
  // "-1".
  if (DataType == detMemo) return u"";
  if (auto* date = dynamic_cast<TDateEdit*>(FCustomEdit)) return SQLDate(date->Date());
  if (auto* combo = dynamic_cast<TComboBox*>(FCustomEdit)) return combo->Text();
  if (auto* edit = dynamic_cast<TEdit*>(FCustomEdit)) return edit->Text();
  return u"";
}

std::u16string TkvDataEdit::AsSQLString() const {
  return dataentry::AsSQLString({FieldName, DataType, ValueText()});
}

// ---- The entries panel ----------------------------------------------------------------------------

TkvDataEntryPanel::TkvDataEntryPanel(TComponent* aOwner) : TPanel(aOwner) {
  SetConstraints({30, 30, 0, 0});
  SetWidth(300);
  SetHeight(25);
  SetBevelOuter(bvLowered);
  SetFont(TFont{u"Tahoma", 10, 0, clWindowText});
  SetCaption(u"");
  FLabel = new TLabel(this);
  FLabel->SetParent(this);
  FLabel->SetFont(TFont{u"Tahoma", 8, 0, clWindowText});
  FLabel->SetCaption(dataentry::kPanelHeading);
  FLabel->SetBounds(8, 5, 280, 16);
  FBevel = new TBevel(this);
  FBevel->SetParent(this);
  FBevel->SetShape(bsFrame);
  FBevel->SetStyle(bsRaised);
  FBevel->SetBounds(5, 22, 290, 2);
}

// The vector is a copy but the entries are not: the pointers are dangling after ClearEntries.
std::vector<TkvDataEdit*> TkvDataEntryPanel::Entries() const { return FEntries; }

// Both lists and ItemCount must grow together, because ClearEntries walks the lists and the dialog
// computes the next row's top from ItemCount.
void TkvDataEntryPanel::AddEntry(TkvDataEdit* aEntry, TLabel* aLabel) {
  FEntries.push_back(aEntry);
  FLabels.push_back(aLabel);
  ++ItemCount;
}

// Takes the controls' texts at the moment of the call; later edits need a new call.
std::vector<dataentry::TEntryValue> TkvDataEntryPanel::Values() const {
  std::vector<dataentry::TEntryValue> out;
  for (TkvDataEdit* e : FEntries) out.push_back({e->FieldName, e->DataType, e->ValueText()});
  return out;
}

// The panel's heading and bevel are not in the lists, so they stay.
void TkvDataEntryPanel::ClearEntries() {
  for (TkvDataEdit* e : FEntries) {
    // The entry only points to its control. Deleting the entry alone would leave the control on
    // the panel with nothing tracking it.
    delete e->CustomEdit();
    delete e;
  }
  for (TLabel* l : FLabels) delete l;
  FEntries.clear();
  FLabels.clear();
  ItemCount = 0;
  SetHeight(25);
}

// ---- The dialog -----------------------------------------------------------------------------------

TkvDataEntryForm::TkvDataEntryForm(TComponent* aOwner, const std::u16string& aTableName,
                                   const std::u16string& aWhereClause)
    : TForm(aOwner), TableName(aTableName), WhereClause(aWhereClause) {
  SetName(u"DataEntryForm" + FrameworkFunctions()->GetUniqueName());
  SetCaption(dataentry::kFormCaption);
  SetWidth(500);
  SetHeight(300);
  SetColor(kFormWhite);
  SetFont(TFont{u"Verdana", 10, 0, clWindowText});
  Position = poScreenCenter;
  ControlsHolderPanel = new TPanel(this);
  ControlsHolderPanel->SetParent(this);
  ControlsHolderPanel->SetBevelOuter(TPanel::bvNone);
  ControlsHolderPanel->SetCaption(u"");
  ControlsHolderPanel->SetWidth(120);
  ControlsHolderPanel->SetAlign(alRight);
  btnOK = new TButton(this);
  btnOK->SetParent(ControlsHolderPanel);
  btnOK->SetCaption(u"&OK");
  btnOK->SetBounds(10, 10, 100, 30);
  // The handlers call virtual methods, so a descendant's override of btnOKClick or btnCancelClick
  // is what runs.
  btnOK->OnClick = [this](TObject*) { btnOKClick(); };
  btnCancel = new TButton(this);
  btnCancel->SetParent(ControlsHolderPanel);
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->SetBounds(10, 50, 100, 30);
  btnCancel->OnClick = [this](TObject*) { btnCancelClick(); };
  DEPanel = new TkvDataEntryPanel(this);
  DEPanel->SetParent(this);
  DEPanel->SetAlign(alClient);
}

// The handler captures this and calls a virtual method, so it is dropped before the base class is
// torn down.
TkvDataEntryForm::~TkvDataEntryForm() { OnCloseQuery = nullptr; }

TkvDataEdit* TkvDataEntryForm::AddEntry(const std::u16string& aName, TkvDataEntryType aType, int32_t aLabelTop,
                                        int32_t aLabelSize) {
  auto* label = new TLabel(DEPanel);
  label->SetParent(DEPanel);
  label->SetFont(TFont{u"Verdana", aLabelSize, 0, clWindowText});
  label->SetCaption(aName + u":");
  label->SetBounds(5, aLabelTop, 100, 20);
  auto* entry = new TkvDataEdit(DEPanel, aName, aType);
  entry->SetName(u"DEFEdit" + aName + FrameworkFunctions()->GetUniqueName());
  entry->SetLeft(110);
  entry->SetWidth(180);
  // The label is 20 high and the control 24, so starting 4 higher makes them end level: a label at
  // 40 to 60 has its control at 36 to 60.
  entry->SetTop(aLabelTop - 4);
  DEPanel->AddEntry(entry, label);
  return entry;
}

void TkvDataEntryForm::AddItem(const std::u16string& aItemName, const Variant& aDefaultValue,
                               TkvDataEntryType aDataType) {
  // ItemCount is read before AddEntry raises it. The third item sees 2 and gets its label at 2 *
  // 35 + 40 = 110.
  TkvDataEdit* entry = AddEntry(aItemName, aDataType, DEPanel->ItemCount * 35 + 40, 10);
  entry->SetDataValue(aDefaultValue);
}

void TkvDataEntryForm::AddListItem(const std::u16string& aItemName, const std::u16string& aCommaString) {
  TkvDataEdit* entry = AddEntry(aItemName, detStringList, DEPanel->ItemCount * 35 + 40, 10);
  if (auto* combo = dynamic_cast<TComboBox*>(entry->CustomEdit())) {
    combo->Items().SetCommaText(aCommaString);
    // Starts with no choice made; left that way, the item reads as "-1" through ItemValue.
    combo->SetText(u"");
  }
}

// Field rows are packed tighter than prompt rows: 25 apart with a smaller label. The third field's
// control covers 81 to 105 and the fourth starts at 106, so a taller control would overlap.
void TkvDataEntryForm::AddFieldItem(TField* aField) {
  TkvDataEdit* entry =
      AddEntry(aField->FieldName(), dataentry::KindOfField(aField->DataType()), DEPanel->ItemCount * 25 + 35, 8);
  entry->SetDataValue(aField->Value());
}

TkvDataEdit* TkvDataEntryForm::Item(const std::u16string& aName) const {
  TkvDataEdit* found = nullptr;
  // No early exit, so the last of several entries with one name wins, as it does in
  // dataentry::ItemValue.
  for (TkvDataEdit* e : DEPanel->Entries())
    if (e->FieldName == aName) found = e;
  return found;
}

std::u16string TkvDataEntryForm::ItemValue(const std::u16string& aName) const {
  return dataentry::ItemValue(DEPanel->Values(), aName);
}

void TkvDataEntryForm::SetDataset(TDataSet* Value) {
  FDataset = Value;
  // Old entries go before the null check, so passing nullptr empties the dialog.
  DEPanel->ClearEntries();
  if (Value == nullptr) return;
  for (int32_t i = 0; i < Value->FieldCount(); ++i) AddFieldItem(Value->Fields(i));
  SetHeight(35 * Value->FieldCount());
}

// Uses WhereClause as it stands: a "%d" in it is still there, whereas btnOKClick puts the ID in
// first.
std::u16string TkvDataEntryForm::ResultSQLStr() const {
  return dataentry::ResultSQL(TableName, DEPanel->Values(), WhereClause);
}

// aID serves this query only. The ID member, which OK uses to pick the record, is not changed
// here.
void TkvDataEntryForm::Execute(int32_t aID) {
  if (DataSQLStr.empty()) {
    ShowTimedMessage(u"No DataSQLStr, exiting");
    return;
  }
  TkvQuery* q = DBExecQ();
  // The query belongs to the data layer, so what it last held is closed before its mode and text
  // change.
  q->CloseUnprepare();
  q->SetReadOnly(FReadOnly);
  q->SQL()->SetText(aID != 0 ? dataentry::WhereWithID(DataSQLStr, aID) : DataSQLStr);
  q->Open();
  SetDataset(q);
}

// Answering no to the question skips the write but still closes with mrOk. A caller that must know
// whether the user agreed has to look at DataDone, not at the modal result.
void TkvDataEntryForm::btnOKClick() {
  if (NoTestOnClose || SimpleCheck(dataentry::kChangeQuestion)) {
    // The record's ID goes into the WHERE clause before the values are
    // joined: the statement is run as it stands, never formatted.
    const std::u16string where = ID < 1 ? WhereClause : dataentry::WhereWithID(WhereClause, ID);
    const std::u16string sql = dataentry::ResultSQL(TableName, DEPanel->Values(), where);
    // A dialog used as a prompt has no table name, so the statement is empty and nothing is run.
    if (!sql.empty()) {
      RunSQL(sql);
      // Without an ID the statement may touch many records, and there is no single one to log.
      if (ID >= 1) DBObject()->LogEditHistory(TableName, u"DataEntry", 0, ID);
      ShowTimedMessage(u"Data Changed");
    }
    // Set even when no statement was built, so it means agreed, not written.
    DataDone = true;
  }
  SetModalResult(mrOk);
  Close();
}

void TkvDataEntryForm::btnCancelClick() {
  DataDone = false;
  ShowTimedMessage(u"cancelled");
  SetModalResult(mrCancel);
  Close();
}

void TkvDataEntryForm::DoCloseQuery(bool& CanClose) {
  CanClose = true;
  if (FDataset == nullptr) return;
  // Execute passes the dialog's read-only mode to the data layer's query; it is switched off here
  // for the query's next use.
  if (auto* q = dynamic_cast<TkvQuery*>(FDataset)) q->SetReadOnly(false);
  FDataset->Close();
}

// Unless this is switched on, the dataset stays open after the dialog closes. Either value
// overwrites an OnCloseQuery handler set by someone else.
void TkvDataEntryForm::SetCloseDatasetOnClose(bool Value) {
  FCloseDatasetOnClose = Value;
  if (Value)
    OnCloseQuery = [this](TObject*, bool& CanClose) { DoCloseQuery(CanClose); };
  else
    OnCloseQuery = nullptr;
}

// Set this before Execute, which is where the query gets the mode. Cancel is disabled too, so the
// user leaves through the window's own close button.
void TkvDataEntryForm::SetReadOnly(bool Value) {
  FReadOnly = Value;
  btnOK->SetEnabled(!Value);
  btnCancel->SetEnabled(!Value);
}

void TkvDataEntryForm::SetHelpMemo(const std::u16string& Value) {
  // Made on first use, so HelpMemo() returns nullptr until some help text has been given.
  if (FHelpMemo == nullptr) {
    FHelpMemo = new TMemo(this);
    FHelpMemo->SetParent(ControlsHolderPanel);
    FHelpMemo->SetBounds(10, 10, 100, Height() - 80);
    FHelpMemo->SetColor(kFormWhite);
    FHelpMemo->SetFont(TFont{u"Verdana", 7, fsBold, kHelpNavy});
    FHelpMemo->setFrameShape(QFrame::NoFrame);
    FHelpMemo->SetReadOnly(true);
  }
  FHelpMemo->AddLine(Value);
}
