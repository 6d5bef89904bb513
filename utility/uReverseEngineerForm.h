// TfrmReverseEngineer ("Reverse Engineer Database"): the options dialog
// (client area 410 x 404) of the whole-database creation script, and
// CreationScript, which reads the connected database's catalogue and
// framework rows through the data layer's shared execution query
// (uReverseEngineerFormLogic builds the text). The query is left closed,
// unprepared and on its own database again.
//
// Threading: main thread only.
#pragma once

#include <string>

#include "platform/gui/zqbcontrols.h"
#include "utility/uReverseEngineerFormLogic.h"

class TfrmReverseEngineer : public TForm {
  ZQB_CLASS(TfrmReverseEngineer, TForm)
 public:
  explicit TfrmReverseEngineer(TComponent* aOwner);
  ~TfrmReverseEngineer() override;

  // The script of the ticked parts; "" after the message when the UID value
  // or the store count is not a number.
  std::u16string CreationScript();
  TkvReverseEngineerOptions Options() const;

  bool IncludeFrameworkTables() const { return cbIFT->Checked(); }
  void SetIncludeFrameworkTables(bool Value) { cbIFT->SetChecked(Value); }
  bool IncludeFTRows() const { return cbFTR->Checked(); }
  void SetIncludeFTRows(bool Value) { cbFTR->SetChecked(Value); }
  bool IncludeMinimalTables() const { return cbMBO->Checked(); }
  void SetIncludeMinimalTables(bool Value) { cbMBO->SetChecked(Value); }
  bool IncludeAllOtherTables() const { return cbBOT->Checked(); }
  void SetIncludeAllOtherTables(bool Value) { cbBOT->SetChecked(Value); }
  bool IncludeFuncProcs() const { return cbIF->Checked(); }
  void SetIncludeFuncProcs(bool Value) { cbIF->SetChecked(Value); }
  bool IncludeStoresJobs() const { return cbSJ->Checked(); }
  void SetIncludeStoresJobs(bool Value) { cbSJ->SetChecked(Value); }
  bool IncludeViews() const { return cbV->Checked(); }
  void SetIncludeViews(bool Value) { cbV->SetChecked(Value); }
  // The SystemDB section follows its box's tick.
  bool IncludeSystemDBCreate() const { return cbSystemDBCreate->Checked(); }
  void SetIncludeSystemDBCreate(bool Value) { cbSystemDBCreate->SetChecked(Value); }
  bool IncludeUIDStartValue() const { return cbUID->Checked(); }
  void SetIncludeUIDStartValue(bool Value) { cbUID->SetChecked(Value); }
  bool IncludeServerReplicationStores() const { return chSRS->Checked(); }
  void SetIncludeServerReplicationStores(bool Value) { chSRS->SetChecked(Value); }

  // Set by "Execute", cleared by "Cancel"; both close the window.
  bool ExecuteClicked = false;
  void btnExecuteClick();
  void btnCancelClick();
  // Ticking one of the two table choices sets the other to the opposite.
  void cbMBOClick();
  void cbBOTClick();

  TCheckBox *cbIFT = nullptr, *cbFTR = nullptr, *cbMBO = nullptr, *cbBOT = nullptr, *cbIF = nullptr, *cbSJ = nullptr,
            *cbV = nullptr, *cbSystemDBCreate = nullptr, *cbUID = nullptr, *chSRS = nullptr;
  TLabel *lbIFT = nullptr, *lbFTR = nullptr, *lbMBO = nullptr, *lbBOT = nullptr, *lbIF = nullptr, *lbSJ = nullptr,
         *lbV = nullptr, *lbSystemDBCreate = nullptr, *lbUID = nullptr, *lbSRS = nullptr, *lbNote = nullptr;
  TEdit *edtUIDValue = nullptr, *edtReplicationStores = nullptr;
  TButton *btnExecute = nullptr, *btnCancel = nullptr;
};
