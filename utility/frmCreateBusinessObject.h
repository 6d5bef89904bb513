// TCreateBusinessObjectForm ("New Table Object"): a new table of an
// application database described by its name and ticked standard fields,
// links and lists, turned into one SQL script (frmCreateBusinessObjectLogic)
// shown in an editable SQL editor on the "Script" tab. The script is not
// run here: the main window adds GeneratedScript to its SQL editor, the
// modeller reads ObjectName and ResultScript. Every question and message
// goes through the data layer's dialog service.
//
// Threading: main thread only.
#pragma once

#include <QGroupBox>

#include <string>

#include "platform/gui/zqbcontrols.h"
#include "utility/frmCreateBusinessObjectLogic.h"

class TComboBox;
class TPageControl;
class TTabSheet;
class TkvSyntaxEdit;

// A framed group of controls; a click on it while it is disabled reaches
// OnDisabledClick.
class TkvGroupBox : public TWidgetControl<QGroupBox> {
  ZQB_CLASS(TkvGroupBox, TControl)
 public:
  explicit TkvGroupBox(TComponent* AOwner);
  void SetCaption(const std::u16string& Value) override;
  TNotifyEvent OnDisabledClick;

 protected:
  bool event(QEvent* E) override;
};

class TCreateBusinessObjectForm : public TForm {
  ZQB_CLASS(TCreateBusinessObjectForm, TForm)
 public:
  explicit TCreateBusinessObjectForm(TComponent* aOwner);
  ~TCreateBusinessObjectForm() override;

  std::u16string ObjectName() const;
  // The script of the options; the edited text when the user keeps it; ""
  // (with the message) without a name.
  std::u16string GeneratedScript();
  // The editor's text, else GeneratedScript.
  std::u16string ResultScript();
  // The options the boxes stand for.
  TkvBusinessObjectOptions Options() const;

  void btnShowScriptClick();
  void btnCreateObjectClick();
  // The reactions of the boxes.
  void edtNameChange();
  void cbUIDClick();
  void cbChildClick();
  void cmParentTableExit();
  void cbTypesClick();
  void StaffClick();

  TPanel* pnlTop = nullptr;
  TLabel* lbName = nullptr;
  TEdit* edtName = nullptr;
  TButton* btnShowScript = nullptr;
  TButton* btnCreateObject = nullptr;
  TPageControl* PageControl = nullptr;
  TTabSheet* tsFieldCreation = nullptr;
  TTabSheet* tsScript = nullptr;

  TkvGroupBox* gbParenting = nullptr;
  TCheckBox *cbUID = nullptr, *cbExtension = nullptr, *cbChild = nullptr;
  TLabel *lbMasterTable = nullptr, *lbParentTable = nullptr, *lbMasterField = nullptr;
  TComboBox *cmMasterTable = nullptr, *cmParentTable = nullptr;
  TEdit* edtParentField = nullptr;

  TkvGroupBox* gbLinksToPeople = nullptr;
  TCheckBox *cbAuthorID = nullptr, *cbStaffID = nullptr, *cbStaffNotifyingID = nullptr, *cbStaffResponsibleID = nullptr;
  TCheckBox *cbStaffIDCurrentUser = nullptr, *cbStaffNotifyingIDCurrentUser = nullptr,
            *cbStaffResponsibleIDCurrentUser = nullptr;
  TLabel* lbCurrentUser = nullptr;

  TkvGroupBox* gbTickBox = nullptr;
  TCheckBox *cbCurrent = nullptr, *cbComplete = nullptr;
  TLabel* lbTickBoxes = nullptr;
  TEdit* edtTickBoxes = nullptr;

  TkvGroupBox* gbDates = nullptr;
  TCheckBox *cbDateCreated = nullptr, *cbDateDone = nullptr, *cbDateStart = nullptr, *cbDateEnd = nullptr;
  TLabel* lbDates = nullptr;
  TEdit* edtDates = nullptr;

  TkvGroupBox* gbOther = nullptr;
  TCheckBox *cbName = nullptr, *cbDescription = nullptr, *cbStatus = nullptr, *cbOID = nullptr, *cbMemo = nullptr,
            *cbLinkID = nullptr, *cbComment = nullptr, *cbTypes = nullptr;
  TLabel *lbTypeID = nullptr, *lbIDList = nullptr, *lbDistinct = nullptr, *lbOtherLinkedTables = nullptr;
  TEdit *edtTypeID = nullptr, *edtIDList = nullptr, *edtDistinct = nullptr, *edtOtherLinkedTables = nullptr;

  TkvGroupBox* gbNumbers = nullptr;
  TCheckBox *cbValue = nullptr, *cbQuantity = nullptr;
  TLabel *lbDecimal = nullptr, *lbFloat = nullptr;
  TEdit *edtDecimal = nullptr, *edtFloat = nullptr;

  TkvSyntaxEdit* SyntaxMemo = nullptr;
  // Set by any key in the editor, never cleared.
  bool SyntaxMemoModified = false;

 private:
  void BuildControls();
  void FillTableCombos();
};
