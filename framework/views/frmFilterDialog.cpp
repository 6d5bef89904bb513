// The filter dialog (see frmFilterDialog.h).
#include "framework/views/frmFilterDialog.h"

#include <algorithm>
#include <cmath>

#include "framework/controls/uGUISubClasses.h"
#include "framework/data/uDB.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uFrameworkForms.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbpagecontrol.h"
#include "platform/gui/zqbstdctrls.h"

using namespace kvfilter;

namespace {

// Builds the dialog in code and turns the user's choices into filter text, one condition at a
// time. SetDataset lists the fields, SelectField prepares the pages for the chosen field's kind,
// and input handlers clear NothingChanged to mark a condition as pending. The pending condition is
// flushed into memSearchScript before the field or page changes and before the text is used. FPage
// remembers which page the inputs belong to, and FSelecting keeps page switches made by code from
// counting as the user's.
TEdit* NewEdit(TControl* aParent, int32_t aLeft, int32_t aTop, const std::u16string& aHint) {
  auto* e = new TEdit(aParent);
  e->SetParent(aParent);
  e->SetBounds(aLeft, aTop, 120, 24);
  e->SetHint(aHint);
  e->SetShowHint(true);
  return e;
}

TButton* NewButton(TControl* aParent, const std::u16string& aCaption, int32_t aLeft, int32_t aTop, int32_t aWidth) {
  auto* b = new TkvButton(aParent);
  b->SetParent(aParent);
  b->SetCaption(aCaption);
  b->SetBounds(aLeft, aTop, aWidth, 25);
  return b;
}

TLabel* NewLabel(TControl* aParent, const std::u16string& aCaption, int32_t aLeft, int32_t aTop) {
  auto* l = new TLabel(aParent);
  l->SetParent(aParent);
  l->SetCaption(aCaption);
  l->SetBounds(aLeft, aTop, 120, 18);
  return l;
}

TTabSheet* NewPage(TPageControl* aPages, const std::u16string& aCaption) {
  auto* t = new TTabSheet(aPages);
  t->SetPageControl(aPages);
  t->SetCaption(aCaption);
  return t;
}

}  // namespace

TkvFilterDialogForm::TkvFilterDialogForm(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvFilterDialogForm") {
  SetCaption(u"Dataset Filter Form");
  SetClientWidth(425);
  SetClientHeight(372);
  TFont font = Font();
  font.Name = u"Tahoma";
  SetFont(font);
  SetFormStyle(fsStayOnTop);
  Position = poMainFormCenter;

  pnlButtons = new TPanel(this);
  pnlButtons->SetParent(this);
  pnlButtons->SetCaption(u"");
  pnlButtons->SetAlign(alBottom);
  pnlButtons->SetHeight(38);
  btnApply = NewButton(pnlButtons, u"Apply Filter", 8, 6, 100);
  // The default button answers Enter, so Enter applies the filter.
  btnApply->SetDefault(true);
  btnApply->OnClick = [this](TObject* s) { btnApplyClick(s); };
  btnCancel = NewButton(pnlButtons, u"Cancel Filter", 116, 6, 100);
  btnCancel->OnClick = [this](TObject* s) { btnCancelClick(s); };

  lbFields = new TListBox(this);
  lbFields->SetParent(this);
  lbFields->SetAlign(alLeft);
  lbFields->SetWidth(180);
  lbFields->SetHint(u"List of available data-fields. Click to select, then set range or value");
  lbFields->SetShowHint(true);
  lbFields->OnClick = [this](TObject*) { SelectField(); };
  // Arrow keys move the selection without a click; acting on key up means the list already shows
  // the new item.
  lbFields->OnKeyUp = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_UP || Key == VK_DOWN) SelectField();
  };
  Splitter1 = new TSplitter(this);
  Splitter1->SetParent(this);
  Splitter1->SetAlign(alLeft);

  pcConditions = new TPageControl(this);
  pcConditions->SetParent(this);
  pcConditions->SetAlign(alClient);
  pcConditions->setTabPosition(QTabWidget::South);
  // The order of creation sets the page indexes 0 to 3, which Inputs translates by number; a new
  // or moved page must be matched there.
  tsRanges = NewPage(pcConditions, u"Ranges");
  tsValue = NewPage(pcConditions, u"Value");
  tsYesNo = NewPage(pcConditions, u"Yes/No");
  tsSearchScript = NewPage(pcConditions, u"Search Script");

  StartingRangeLbl = NewLabel(tsRanges, u"&Starting Range", 8, 10);
  EdtMinValue = NewEdit(tsRanges, 8, 30, u"Enter starting range for field");
  EdtMinValue->SetText(u"0");
  btnMinValueClear = NewButton(tsRanges, u"&Clear", 136, 29, 60);
  btnMinValueClear->SetHint(u"Clear starting range for field");
  btnMinValueClear->SetEnabled(false);
  EndingRangeLbl = NewLabel(tsRanges, u"En&ding Range", 8, 66);
  edtMaxValue = NewEdit(tsRanges, 8, 86, u"Enter ending range for field");
  edtMaxValue->SetText(u"0");
  btnMaxValueClear = NewButton(tsRanges, u"Cl&ear", 136, 85, 60);
  btnMaxValueClear->SetHint(u"Clear ending range for field");
  btnMaxValueClear->SetEnabled(false);
  // The labels' access keys move to their edits (a label without its edit
  // would show the "&").
  StartingRangeLbl->setBuddy(EdtMinValue);
  EndingRangeLbl->setBuddy(edtMaxValue);
  // The date edits lie exactly over the two text edits, and SelectField shows one pair at a time.
  dtStart = new TDateEdit(tsRanges);
  dtStart->SetParent(tsRanges);
  dtStart->SetBounds(8, 30, 120, 24);
  dtEnd = new TDateEdit(tsRanges);
  dtEnd->SetParent(tsRanges);
  dtEnd->SetBounds(8, 86, 120, 24);
  // floor drops the time of day, leaving today's date. OnChange is attached only afterwards, so
  // this start value does not count as a change.
  dtStart->SetDate(std::floor(LocalNow()));
  dtEnd->SetDate(std::floor(LocalNow()));
  dtStart->OnChange = [this](TObject*) { Changed(); };
  dtEnd->OnChange = [this](TObject*) { Changed(); };
  // One handler for the three edits. The inner lambda copies the pointers, so it stays valid after
  // the constructor ends. Typing "5" enables the Clear button and marks a change; deleting it
  // again undoes both.
  const auto keyUp = [this](TEdit* aEdit, TButton* aClear) {
    aEdit->OnKeyUp = [this, aEdit, aClear](TObject*, uint16_t&, TShiftState) {
      aClear->SetEnabled(!aEdit->Text().empty());
      NothingChanged = !aClear->Enabled();
    };
  };
  keyUp(EdtMinValue, btnMinValueClear);
  keyUp(edtMaxValue, btnMaxValueClear);
  // A click on Clear counts as a change, whereas emptying the edit by typing does not.
  btnMinValueClear->OnClick = [this](TObject*) {
    EdtMinValue->SetText(u"");
    NothingChanged = false;
  };
  btnMaxValueClear->OnClick = [this](TObject*) {
    edtMaxValue->SetText(u"");
    NothingChanged = false;
  };

  lblSearchValue = NewLabel(tsValue, u"Search Value", 8, 10);
  edtSearchText = NewEdit(tsValue, 8, 30, u"");
  edtSearchText->SetWidth(150);
  btnClear = NewButton(tsValue, u"&Clear", 164, 29, 60);
  btnClear->SetHint(u"Clear the current field's search value");
  btnClear->SetEnabled(false);
  keyUp(edtSearchText, btnClear);
  btnClear->OnClick = [this](TObject*) {
    edtSearchText->SetText(u"");
    NothingChanged = false;
  };
  rgMatchType = new TRadioGroup(tsValue);
  rgMatchType->SetParent(tsValue);
  rgMatchType->SetCaption(u"Search Type");
  rgMatchType->SetBounds(8, 62, 215, 100);
  // The order must follow TMatchType, because Inputs casts the item index straight to it.
  for (const char16_t* i : {u"&Exact Match", u"&Partial Match at Beginning", u"Partial Match Any&where"})
    rgMatchType->Items().Add(i);
  // Starts at "Partial Match Anywhere"; it is set before OnClick exists, so it marks no change.
  rgMatchType->SetItemIndex(2);
  rgMatchType->SetHint(u"Specify how the Field Value should be compared");
  rgMatchType->OnClick = [this](TObject*) { Changed(); };
  cbNonMatching = new TCheckBox(tsValue);
  cbNonMatching->SetParent(tsValue);
  cbNonMatching->SetCaption(u"Select Non-Matching Records");
  cbNonMatching->SetBounds(8, 170, 215, 20);
  cbNonMatching->OnClick = [this](TObject*) { Changed(); };
  cbCaseSensitive = new TCheckBox(tsValue);
  cbCaseSensitive->SetParent(tsValue);
  cbCaseSensitive->SetCaption(u"Case Sensitive Search");
  cbCaseSensitive->SetBounds(8, 194, 215, 20);
  cbCaseSensitive->OnClick = [this](TObject*) { Changed(); };

  rgYesNo = new TRadioGroup(tsYesNo);
  rgYesNo->SetParent(tsYesNo);
  rgYesNo->SetCaption(u"Value Should Be:");
  rgYesNo->SetBounds(8, 8, 200, 80);
  rgYesNo->Items().Add(u"True");
  rgYesNo->Items().Add(u"False");
  rgYesNo->OnClick = [this](TObject*) { Changed(); };
  // Stays disabled until SelectField meets a Boolean field.
  tsYesNo->SetEnabled(false);

  memSearchScript = new TMemo(tsSearchScript);
  memSearchScript->SetParent(tsSearchScript);
  memSearchScript->SetAlign(alClient);
  memSearchScript->SetHint(u"This is the SQL code that will be generated by the selections you have made");
  memSearchScript->SetShowHint(true);

  // Chosen before OnChange is attached, so the handler does not run for it, and FPage then starts
  // from the real index.
  pcConditions->SetActivePage(tsValue);
  FPage = pcConditions->ActivePageIndex();
  // The pending condition of the page left goes into the text first.
  pcConditions->OnChange = [this](TObject*) {
    // The control has already switched when this runs, so only FPage still knows the page that was
    // left.
    const int32_t now = pcConditions->ActivePageIndex();
    // When SelectField switches pages, it has already dealt with the old condition, so only the
    // index is recorded.
    if (now == FPage || FSelecting) {
      FPage = now;
      return;
    }
    const int32_t left = FPage;
    FPage = left;
    if (!NothingChanged && !CurrentFieldName.empty()) {
      try {
        // Passes the left page explicitly; the member BuildCondition would read the page just
        // opened.
        memSearchScript->SetText(AppendCondition(memSearchScript->Text(), kvfilter::BuildCondition(Inputs(left))));
      } catch (const EFilterInput& e) {
        // A refused input does not hold the user on the page: the switch goes on and the input is
        // no longer pending.
        ShowMessage(e.Message());
      }
    }
    NothingChanged = true;
    FPage = now;
  };
}

TFilterInputs TkvFilterDialogForm::Inputs(int32_t aPage) const {
  TFilterInputs in;
  in.Field = CurrentFieldName;
  // Any index other than 0, 1 or 2 counts as the script page.
  in.Page = aPage == 0 ? fpRanges : aPage == 1 ? fpValue : aPage == 2 ? fpYesNo : fpSearchScript;
  // SelectField shows and enables the date edits only for date fields, so their state tells dates
  // from plain ranges.
  in.Dates = dtStart->Visible() && dtStart->Enabled();
  in.MinText = EdtMinValue->Text();
  in.MaxText = edtMaxValue->Text();
  // The engine writes the dates in its own SQL form; without one, StartDate and EndDate keep their
  // initial values.
  if (in.Dates && DBObject() != nullptr && DBObject()->Engine() != nullptr) {
    in.StartDate = DBObject()->Engine()->DateToSQLStr(dtStart->Date());
    in.EndDate = DBObject()->Engine()->DateToSQLStr(dtEnd->Date());
  }
  in.SearchText = edtSearchText->Text();
  // An index of -1, no choice made, becomes 0, the exact match.
  in.Match = TMatchType(std::max(0, rgMatchType->ItemIndex()));
  in.NonMatching = cbNonMatching->Checked();
  in.CaseSensitive = cbCaseSensitive->Checked();
  // Passed on as it is, so -1 means that neither True nor False was chosen.
  in.YesNo = rgYesNo->ItemIndex();
  return in;
}

bool TkvFilterDialogForm::BuildCondition() {
  // Nothing pending counts as success, so btnApplyClick can go on with the text already there.
  if (NothingChanged || CurrentFieldName.empty()) return true;
  try {
    // The new text is complete before SetText runs, so an exception leaves the memo as it was.
    memSearchScript->SetText(
        AppendCondition(memSearchScript->Text(), kvfilter::BuildCondition(Inputs(pcConditions->ActivePageIndex()))));
  } catch (const EFilterInput& e) {
    ShowMessage(e.Message());
    // NothingChanged stays false here, so a corrected input is tried again at the next call.
    return false;
  }
  // Keeps the same condition from being appended twice, for example by Result and then by Apply.
  NothingChanged = true;
  return true;
}

void TkvFilterDialogForm::SelectField() {
  // Must come before CurrentFieldName changes, since the inputs still belong to the old field. The
  // result is ignored: a refused input is shown, then dropped with the field.
  BuildCondition();
  const int32_t i = lbFields->ItemIndex();
  if (i < 0) return;
  // From here to the reset below, page switches come from code and must not append a condition.
  FSelecting = true;
  // Puts the pages back to the common state, since the previous field may have been a Boolean or a
  // date.
  tsValue->SetEnabled(true);
  tsRanges->SetEnabled(true);
  tsYesNo->SetEnabled(false);
  CurrentFieldName = lbFields->Strings(i);
  TField* f = FDataset != nullptr ? FDataset->FindField(CurrentFieldName) : nullptr;
  if (f != nullptr) {
    switch (FilterKindOf(f->DataType())) {
      // Text fields open on the value page but may use a range too, so its edits are shown and
      // emptied.
      case fkText:
        pcConditions->SetActivePage(tsValue);
        edtSearchText->SetText(u"");
        EdtMinValue->SetText(u"");
        edtMaxValue->SetText(u"");
        for (TControl* c : std::initializer_list<TControl*>{EdtMinValue, edtMaxValue, btnMinValueClear, btnMaxValueClear})
          c->SetVisible(true);
        dtStart->SetVisible(false);
        dtEnd->SetVisible(false);
        // With the date edits disabled as well as hidden, Inputs reports no dates for this field.
        dtStart->SetEnabled(false);
        dtEnd->SetEnabled(false);
        break;
      case fkNumber:
        pcConditions->SetActivePage(tsRanges);
        for (TControl* c : std::initializer_list<TControl*>{EdtMinValue, edtMaxValue, btnMinValueClear, btnMaxValueClear})
          c->SetVisible(true);
        dtStart->SetVisible(false);
        dtEnd->SetVisible(false);
        dtStart->SetEnabled(false);
        dtEnd->SetEnabled(false);
        // A numeric range starts from 0 at both ends, not from empty text.
        EdtMinValue->SetText(u"0");
        edtMaxValue->SetText(u"0");
        break;
      case fkBoolean:
        tsValue->SetEnabled(false);
        tsRanges->SetEnabled(false);
        tsYesNo->SetEnabled(true);
        pcConditions->SetActivePage(tsYesNo);
        // Clears the choice made for an earlier field, so the user has to pick again.
        rgYesNo->SetItemIndex(-1);
        break;
      // Dates can only be filtered by range, so the value page is closed and the pickers replace
      // the text edits.
      case fkDate:
        tsValue->SetEnabled(false);
        pcConditions->SetActivePage(tsRanges);
        dtStart->SetVisible(true);
        dtEnd->SetVisible(true);
        dtStart->SetEnabled(true);
        dtEnd->SetEnabled(true);
        for (TControl* c : std::initializer_list<TControl*>{EdtMinValue, edtMaxValue, btnMinValueClear, btnMaxValueClear})
          c->SetVisible(false);
        break;
      case fkNone:
        break;
    }
  }
  // Records the page even when no switch took place.
  FPage = pcConditions->ActivePageIndex();
  FSelecting = false;
  // Comes last because the setters above may fire handlers that mark a change; a freshly selected
  // field has nothing pending.
  NothingChanged = true;
}

void TkvFilterDialogForm::SetDataset(TDataSet* Value) {
  // The same dataset again keeps the field list, the selection and the filter text as they are.
  if (Value == FDataset) return;
  lbFields->Clear();
  FDataset = Value;
  // Name and flag are cleared before SelectField runs below; otherwise its first step could append
  // a condition for a field of the previous dataset.
  CurrentFieldName.clear();
  NothingChanged = true;
  if (Value == nullptr) return;
  // Fields of a kind with no filter page are left out of the list.
  for (int32_t i = 0; i < Value->FieldCount(); ++i)
    if (FilterKindOf(Value->Fields(i)->DataType()) != fkNone) lbFields->Add(Value->Fields(i)->FieldName());
  if (lbFields->Count() > 0) {
    lbFields->SetItemIndex(0);
    // Called directly so that the pages fit the first field without waiting for a click.
    SelectField();
  }
}

void TkvFilterDialogForm::Filter(TDataSet* aDataset) {
  SetDataset(aDataset);
  ShowModal();
}

// Flushes the pending condition first, so reading the text can change the memo. A refused input is
// shown and the text comes back without it. Apply and Cancel empty the memo, so read the result
// before either.
std::u16string TkvFilterDialogForm::Result() {
  BuildCondition();
  return memSearchScript->Text();
}

void TkvFilterDialogForm::btnApplyClick(TObject*) {
  if (!BuildCondition()) return;  // the refused input is shown; the dialog stays
  if (FDataset != nullptr) {
    // The old filter is switched off before its text changes, so the new one takes effect once, at
    // SetFiltered(true).
    FDataset->SetFiltered(false);
    FDataset->SetFilter(memSearchScript->Text());
    try {
      FDataset->SetFiltered(true);
    } catch (const Exception& e) {
      // A filter the dataset rejects is removed again and the reason shown; the dialog still
      // closes with mrOk.
      FDataset->SetFilter(u"");
      ShowMessage(e.Message());
    }
  }
  memSearchScript->SetText(u"");
  SetModalResult(mrOk);
  // The modal result ends only a modal showing; otherwise the form has to hide itself.
  if (!Modal()) Hide();
}

// Does more than close the dialog: it also removes the filter the dataset already had.
void TkvFilterDialogForm::btnCancelClick(TObject*) {
  memSearchScript->SetText(u"");
  if (FDataset != nullptr) {
    FDataset->SetFiltered(false);
    FDataset->SetFilter(u"");
  }
  SetModalResult(mrCancel);
  if (!Modal()) Hide();
}

namespace {
// Returns a reference to the pointer, so FilterDialog can fill it and the release callback can
// reset it.
TkvFilterDialogForm*& TheDialog() {
  static TkvFilterDialogForm* dialog = nullptr;
  return dialog;
}
}  // namespace

TkvFilterDialogForm* FilterDialog() {
  // Made without an owner, so the callback in InstallFilterDialog is what deletes it.
  if (TheDialog() == nullptr) TheDialog() = new TkvFilterDialogForm(nullptr);
  return TheDialog();
}

void InstallFilterDialog() {
  DatasetFilterer() = [](TDataSet* aDataset) { FilterDialog()->Filter(aDataset); };
  // A repeated call may set the filterer again, but the release callback must be registered only
  // once.
  static bool releaseAdded = false;
  if (!releaseAdded) {
    releaseAdded = true;
    AddDisconnectRelease([] {
      delete TheDialog();
      // Without this reset FilterDialog would return the deleted form; with it the next call makes
      // a new one.
      TheDialog() = nullptr;
    });
  }
}
