// The filter dialog of an open dataset: a field picked from its list, a
// range, a search value or a yes/no choice; each change of field or page
// appends the pending condition (frmFilterDialogLogic) to the filter text,
// which the user may edit and which "Apply Filter" sets as the dataset's
// filter. One dialog for the program (FilterDialog), shown through the
// framework's FilterData. Main thread only.
#pragma once

#include <string>

#include "framework/forms/uForms.h"
#include "framework/views/frmFilterDialogLogic.h"

class TButton;
class TCheckBox;
class TDataSet;
class TDateEdit;
class TEdit;
class TLabel;
class TListBox;
class TMemo;
class TPageControl;
class TPanel;
class TRadioGroup;
class TSplitter;
class TTabSheet;

class TkvFilterDialogForm : public TkvDialogForm {
  ZQB_CLASS(TkvFilterDialogForm, TkvDialogForm)
 public:
  explicit TkvFilterDialogForm(TComponent* aOwner);

  void Filter(TDataSet* aDataset);
  TDataSet* Dataset() const { return FDataset; }
  void SetDataset(TDataSet* Value);
  std::u16string Result();
  void SelectField();
  // Appends the pending condition of the open page; a refused input shows
  // its message and appends nothing (False).
  bool BuildCondition();
  void btnApplyClick(TObject* Sender);
  void btnCancelClick(TObject* Sender);

  TListBox* lbFields = nullptr;
  TSplitter* Splitter1 = nullptr;
  TPanel* pnlButtons = nullptr;
  TButton *btnApply = nullptr, *btnCancel = nullptr;
  TPageControl* pcConditions = nullptr;
  TTabSheet *tsRanges = nullptr, *tsValue = nullptr, *tsYesNo = nullptr, *tsSearchScript = nullptr;
  TLabel *StartingRangeLbl = nullptr, *EndingRangeLbl = nullptr, *lblSearchValue = nullptr;
  TEdit *EdtMinValue = nullptr, *edtMaxValue = nullptr, *edtSearchText = nullptr;
  TButton *btnMinValueClear = nullptr, *btnMaxValueClear = nullptr, *btnClear = nullptr;
  TDateEdit *dtStart = nullptr, *dtEnd = nullptr;
  TRadioGroup *rgMatchType = nullptr, *rgYesNo = nullptr;
  TCheckBox *cbNonMatching = nullptr, *cbCaseSensitive = nullptr;
  TMemo* memSearchScript = nullptr;

  std::u16string CurrentFieldName;
  bool NothingChanged = true;

 private:
  void Changed() { NothingChanged = false; }
  kvfilter::TFilterInputs Inputs(int32_t aPage) const;
  TDataSet* FDataset = nullptr;
  int32_t FPage = 1;  // the page whose inputs are pending
  bool FSelecting = false;
};

// The program's dialog, made on first use.
TkvFilterDialogForm* FilterDialog();
// "Filter Data" of the grids shows the dialog (called by InstallReports'
// neighbour, InstallBusinessObjectViews).
void InstallFilterDialog();
