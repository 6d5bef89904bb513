// The data-entry dialog, TkvDataEntryForm ("Data Entry Form"): a dialog
// built at run time from named, typed entries (TkvDataEdit) on an entries
// panel (TkvDataEntryPanel), with "&OK" and "&Cancel" in a 120-pixel
// panel at its right. As a prompt the caller adds entries, shows it
// modally and reads the values by name (ItemValue); as a batch editor it
// is given a table and a WHERE clause, or an SQL text whose fields become
// the entries, and OK writes the values to the selected records with one
// UPDATE (the rules: utility/uDataEntryFormLogic.h).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbvariant.h"
#include "platform/gui/zqbcontrols.h"
#include "utility/uDataEntryFormLogic.h"

class TBevel;
class TButton;
class TDataSet;
class TField;
class TkvDataEntryPanel;

// One entry: its editing control on the panel, by its kind.
class TkvDataEdit : public TComponent {
  ZQB_CLASS(TkvDataEdit, TComponent)
 public:
  // The control of aDataType, made on aPanel; the entry is owned by it.
  TkvDataEdit(TkvDataEntryPanel* aPanel, const std::u16string& aFieldName, TkvDataEntryType aDataType,
              const std::u16string& aLUString = u"");

  int32_t Width() const { return FWidth; }
  void SetWidth(int32_t Value);
  int32_t Top() const { return FTop; }
  void SetTop(int32_t Value);
  int32_t Height() const { return FHeight; }
  void SetHeight(int32_t Value);
  int32_t Left() const { return FLeft; }
  void SetLeft(int32_t Value);
  const Variant& DataValue() const { return FDataValue; }
  // Shows the value in the control (a null value leaves it as it is).
  void SetDataValue(const Variant& Value);
  // The value's text: a date in the engine's SQL date form, a memo empty.
  std::u16string ValueText() const;
  // The entry's part of the UPDATE ("" when it takes none).
  std::u16string AsSQLString() const;
  TControl* CustomEdit() const { return FCustomEdit; }

  std::u16string LUString;
  std::u16string FieldName;
  TkvDataEntryType DataType = detString;
  TkvDataEntryPanel* Parent = nullptr;

 private:
  int32_t FWidth = 180, FTop = 0, FHeight = 24, FLeft = 110;
  Variant FDataValue;
  TControl* FCustomEdit = nullptr;
};

class TkvDataEntryPanel : public TPanel {
  ZQB_CLASS(TkvDataEntryPanel, TPanel)
 public:
  explicit TkvDataEntryPanel(TComponent* aOwner);
  // The entries, in the order added.
  std::vector<TkvDataEdit*> Entries() const;
  std::vector<dataentry::TEntryValue> Values() const;
  // Every entry and its label gone; the count back to 0.
  void ClearEntries();
  // Called by the dialog for each entry and label it adds.
  void AddEntry(TkvDataEdit* aEntry, TLabel* aLabel);

  TLabel* FLabel = nullptr;
  TBevel* FBevel = nullptr;
  int32_t ItemCount = 0;

 private:
  std::vector<TkvDataEdit*> FEntries;
  std::vector<TLabel*> FLabels;
};

class TkvDataEntryForm : public TForm {
  ZQB_CLASS(TkvDataEntryForm, TForm)
 public:
  TkvDataEntryForm(TComponent* aOwner, const std::u16string& aTableName = u"", const std::u16string& aWhereClause = u"");
  ~TkvDataEntryForm() override;

  // A label "<name>:" and the entry, with its default (a null default
  // leaves the control empty).
  void AddItem(const std::u16string& aItemName, const Variant& aDefaultValue, TkvDataEntryType aDataType);
  // A list entry whose choices are the comma text.
  void AddListItem(const std::u16string& aItemName, const std::u16string& aCommaString);
  virtual void AddFieldItem(TField* aField);
  // The value text of the last entry of that name; "-1" when none or empty.
  std::u16string ItemValue(const std::u16string& aName) const;
  // The entry of that name (nullptr: none).
  TkvDataEdit* Item(const std::u16string& aName) const;

  TDataSet* Dataset() const { return FDataset; }
  // Keeps the dataset, removes every entry and makes one per field.
  virtual void SetDataset(TDataSet* Value);
  // "UPDATE <table> SET <assignments> <where>" ("" without all three).
  virtual std::u16string ResultSQLStr() const;
  // Opens DataSQLStr (its "%d" the ID when aID is not 0) on the data
  // layer's execution query and takes its fields as the entries.
  virtual void Execute(int32_t aID);
  virtual void btnOKClick();
  virtual void btnCancelClick();
  virtual void DoCloseQuery(bool& CanClose);
  void SetCloseDatasetOnClose(bool Value);
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  // Each write adds a line to the help memo (made by the first).
  void SetHelpMemo(const std::u16string& Value);
  TMemo* HelpMemo() const { return FHelpMemo; }

  TPanel* ControlsHolderPanel = nullptr;
  TButton* btnOK = nullptr;
  TButton* btnCancel = nullptr;
  TkvDataEntryPanel* DEPanel = nullptr;
  int32_t ID = 0;
  std::u16string TableName;
  bool DataDone = false;
  std::u16string DataSQLStr;
  bool NoTestOnClose = false;
  std::u16string WhereClause;

 private:
  bool FCloseDatasetOnClose = false;
  TDataSet* FDataset = nullptr;
  bool FReadOnly = false;
  TMemo* FHelpMemo = nullptr;
  // The label and entry of an item at a row top.
  TkvDataEdit* AddEntry(const std::u16string& aName, TkvDataEntryType aType, int32_t aLabelTop, int32_t aLabelSize);
};
