// The small input windows other parts open to collect a few choices, each
// on the input window base (uInputForms.h) and built in code:
//
// - TkvBusObjExportForm ("Pick What to Export"): the sections the data
//   layer's business-object SQL export writes. The forms layer's dialog
//   service answers ShowBusObjExportOptions with it (made once and kept, so
//   the boxes keep the user's last choice).
// - TkvTestSelectionForm, the window of the self tests' selection
//   ("Ulmex Application Framework Testing Form"), behind
//   TkvFrameworkTestSelectionWindow, the data layer's selection
//   (uDBTester.h) with a real window: its switches follow the window's
//   boxes, its business-object list the window's check list. The tester
//   makes it through TkvSelfTestServices::CreateSelectionForm once
//   InstallTestSelectionWindow has run.
// - TkvWebLinkForm: the text and address of a web link.
// - TkvCheckBoxListForm: a modal list of check boxes (30 pixels a box, the
//   window Count x 30 + 106 high).
// - TkvHTMLTableDialog ("HTML Table Settings Form"): rows, columns, header
//   row and width of a new HTML table. Its row and column readers are
//   crossed on purpose (TableRowCount reads "Column Count:", TableColCount
//   "Row Count:"): the HTML editor passes TableRowCount as the column count
//   and TableColCount as the row count, so the table gets the rows the
//   "Row Count:" box says.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/data/uDBTester.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/forms/uInputForms.h"
#include "platform/gui/zqblistboxes.h"

class TStringList;

// ---- Export options ---------------------------------------------------------------------------

class TkvBusObjExportForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvBusObjExportForm, TkvBaseInputForm)
 public:
  explicit TkvBusObjExportForm(TComponent* aOwner);
  // Keeps the design colour (the base's CreateGUI does not run).
  void CreateGUI() override;
  void btnOKClick();
  void btnCancelClick();
  // The boxes' states into Options.
  void ReadOptions(TkvBusObjExportOptions& Options) const;

  bool ActionConfirmed = false;
  TCheckBox* cbFunctions;
  TLabel* lbTitle;
  TButton* btnOK;
  TButton* btnCancel;
  TCheckBox* cbCreate;
  TCheckBox* cbBO;
  TCheckBox* cbTypes;
  TCheckBox* cbSearches;
  TCheckBox* cbStatus;
  TCheckBox* cbResources;
};

// The one export-options window (made on the first call), shown modally;
// True with Options set when confirmed by OK.
bool ShowBusObjExportForm(TkvBusObjExportOptions& Options);
// The kept window (nullptr before the first call); FreeBusObjExportForm
// frees it.
TkvBusObjExportForm* BusObjExportForm();
void FreeBusObjExportForm();

// ---- Test selection ---------------------------------------------------------------------------

class TkvFrameworkTestSelectionWindow;

class TkvTestSelectionForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvTestSelectionForm, TkvBaseInputForm)
 public:
  // aSelection: the selection whose switches and list the window shows.
  TkvTestSelectionForm(TComponent* aOwner, TkvFrameworkTestSelectionWindow* aSelection);
  void CreateGUI() override;

  // The buttons.
  void ExecuteButtonClick();
  void UnselectAllButtonClick();
  void CloseButtonClick();
  void SelectUnSelectButtonClick();
  // The check box whose caption is aCaption (nullptr: none).
  TCheckBox* BoxByCaption(const std::u16string& aCaption) const;
  const std::vector<TCheckBox*>& Boxes() const { return FBoxes; }

  TPanel* MainPanel;
  TPanel* BusObjPanel;
  TLabel* lblBusObjects;
  TButton* ExecuteButton;
  TButton* UnselectAllButton;
  TButton* CloseButton;
  TButton* SelectUnSelectButton;
  TCheckListBox* BOListBox;

 private:
  friend class TkvFrameworkTestSelectionWindow;
  void AddHeading(int32_t aLeft, int32_t aTop, const std::u16string& aCaption, int32_t aFontSize);
  TCheckBox* AddBox(int32_t aLeft, int32_t aTop, const std::u16string& aCaption, bool aChecked, bool& aSwitch,
                    bool aWarns);
  TButton* AddButton(TControl* aParent, int32_t aTop, const std::u16string& aCaption);
  // The list box from the selection's names (sorted, checks kept).
  void FillBOList();
  TkvFrameworkTestSelectionWindow* FSelection;
  std::vector<TCheckBox*> FBoxes;
};

class TkvFrameworkTestSelectionWindow : public TkvFrameworkTestSelectionForm {
  ZQB_CLASS(TkvFrameworkTestSelectionWindow, TkvFrameworkTestSelectionForm)
 public:
  explicit TkvFrameworkTestSelectionWindow(TComponent* AOwner);
  // The list (sorted) and the switches shown in the window, not modal.
  void Show() override;
  void BringToFront() override;
  void SetExecuteEnabled(bool Value) override;
  // Writes the list and shows it in the window.
  void SetBOListShown(const std::u16string& Value);

  TkvTestSelectionForm* Form;
};

// Makes the self tests' selection a real window from now on.
void InstallTestSelectionWindow();

// ---- Web link ---------------------------------------------------------------------------------

class TkvWebLinkForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvWebLinkForm, TkvBaseInputForm)
 public:
  explicit TkvWebLinkForm(TComponent* aOwner);
  void CreateGUI() override;
  std::u16string URLLinkDescription() const { return edtText->Text(); }
  void SetURLLinkDescription(const std::u16string& Value) { edtText->SetText(Value); }
  std::u16string URL() const { return edtURL->Text(); }
  void SetURL(const std::u16string& Value) { edtURL->SetText(Value); }

  TButton* btnOK;
  TButton* btnCancel;
  TLabel* lbText;
  TEdit* edtText;
  TLabel* lbURL;
  TEdit* edtURL;
};

// ---- Check-box list ---------------------------------------------------------------------------

class TkvCheckBoxListForm : public TkvBaseInputForm {
  ZQB_CLASS(TkvCheckBoxListForm, TkvBaseInputForm)
 public:
  explicit TkvCheckBoxListForm(TComponent* aOwner);
  // One box per item, numbered from 0 in each call.
  void AddItems(const std::vector<std::u16string>& aStringArray);
  void AddItems(const TStringList& aList);
  void Clear();
  // Shown modally; whether OK closed it.
  bool Execute();
  // The checked state of the box numbered Index (False when none).
  bool GetSelected(int32_t Index) const;
  // Sets every box numbered Index.
  void SetSelected(int32_t Index, bool Value);
  const std::vector<TCheckBox*>& Boxes() const { return FBoxes; }

  TButton* btnOK;
  TButton* btnCancel;
  int32_t Count = 0;
  bool OKClicked = false;

 private:
  std::vector<TCheckBox*> FBoxes;
};

// ---- HTML table -------------------------------------------------------------------------------

class TkvHTMLTableDialog : public TkvBaseInputForm {
  ZQB_CLASS(TkvHTMLTableDialog, TkvBaseInputForm)
 public:
  explicit TkvHTMLTableDialog(TComponent* aOwner);
  // 1 when "Show Table Header Row" is checked, else 0.
  int32_t TableHeaderCount() const;
  int32_t TableWidth() const;
  // Crossed, see the header comment: the "Column Count:" box.
  int32_t TableRowCount() const;
  // Crossed: the "Row Count:" box.
  int32_t TableColCount() const;
  // Both buttons: "Cancel" sets UserCancelled; the window closes.
  void ButtonClick(TObject* Sender);

  TSpinEdit* spnRowCount;
  TSpinEdit* spnColCount;
  TCheckBox* cbIncludeHeader;
  TLabel* lblRowCount;
  TLabel* lblColCount;
  TSpinEdit* spnTableWidth;
  TLabel* lblTableWidthPercent;
  TButton* btnOK;
  TButton* btnCancel;
  bool UserCancelled = false;

 protected:
  // Every showing starts uncancelled.
  void showEvent(QShowEvent* E) override;
};
