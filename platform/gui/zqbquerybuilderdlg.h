// TQueryBuilderDialog: the visual query builder's window over a
// TQueryBuilderEngine (platform/data/zqbquerybuilder.h). It lists the
// engine's tables; picking one lists its fields to tick; the ticked fields
// compose "SELECT ... FROM ..." in the SQL box, which the user may edit
// further. OK hands the text to the engine (SetSQL) and to the caller;
// Cancel, or OK on an empty text, gives nothing. The dialog is modal
// through the installed answerer (zqbdialogs.h).
//
// Threading: main thread only.
#pragma once

#include <QListWidget>

#include <string>
#include <vector>

#include "platform/data/zqbquerybuilder.h"
#include "platform/gui/zqbcontrols.h"

// The SQL of a table and its ticked fields: every name in double quotes
// (one inside doubled); no field, or "*", selects all columns.
std::u16string ComposeQueryBuilderSQL(const std::u16string& Table, const std::vector<std::u16string>& Fields);

class TQueryBuilderDialog : public TForm {
  ZQB_CLASS(TQueryBuilderDialog, TForm)
 public:
  TQueryBuilderDialog(TComponent* AOwner, TQueryBuilderEngine* Engine);

  // Shows the dialog on Engine: True with SQL when accepted with a text.
  static bool Execute(TQueryBuilderEngine* Engine, std::u16string& SQL);

  QListWidget* TableList() const { return FTables; }
  QListWidget* FieldList() const { return FFields; }
  TMemo* SQLMemo() const { return FSQL; }
  TButton* OKButton() const { return FOK; }
  TButton* CancelButton() const { return FCancel; }
  // Picks a table by name (False when the engine has none of that name).
  bool SelectTable(const std::u16string& Name);
  // Ticks or unticks a field of the table picked.
  bool CheckField(const std::u16string& Name, bool Checked);

 private:
  void TableChosen();
  void Compose();
  TQueryBuilderEngine* FEngine;
  QListWidget* FTables;
  QListWidget* FFields;
  TMemo* FSQL;
  TButton* FOK;
  TButton* FCancel;
  bool FFilling = false;
};
