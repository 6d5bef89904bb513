// The data-bound layouts. TkvBaseDBLayout turns any dataset into an edit
// layout: one data-aware editor per field, chosen by the field's type
// (uDataLayoutsLogic.h), in an item "Item" + field name (auto-increment
// fields as the ID label at the top, BLOB and memo fields in a group
// "Group" + field name), and fixed controls for the framework's field names
// AuthorID, OID/ID/FMID, DateCreated/DateEdited, PercentUsed and
// DayOfWeek. Every editor is bound through the layout's own data source.
// Its popup adds "Reset configuration-settings for this Edit Window"
// (security level above 40), which empties the stored arrangement.
// TkvDBLayout is created over a given dataset and builds its editors
// before it loads its saved arrangement.
//
// TkvReadOnlyDBLayout shows the result of an SQL text that takes one
// record ID: at most one row in a data-bound layout, more in a data grid;
// it can follow a master data source, running its text again with the ID
// read from a field of the master at each change of the master's record.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "framework/forms/uForms.h"
#include "framework/layouts/uLayoutControllers.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbstdctrls.h"

class TkvDataGrid;
class TkvQuery;

// The memo window a long-text editor opens on a double click (the windows
// layer installs it): the dataset, its memo field, whether it may be edited.
using TkvLayoutMemoOpener = std::function<void(TDataSet* aDataSet, TField* aField, bool aEditable)>;
void SetLayoutMemoOpener(TkvLayoutMemoOpener aOpener);
// The image window an image editor opens on a double click: the image
// column, the record ID, the table.
using TkvLayoutImageOpener =
    std::function<void(const std::u16string& aDataField, int32_t aID, const std::u16string& aTableName)>;
void SetLayoutImageOpener(TkvLayoutImageOpener aOpener);

class TkvBaseDBLayout : public TkvBaseLayout {
  ZQB_CLASS(TkvBaseDBLayout, TkvBaseLayout)
 public:
  TkvBaseDBLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TkvBaseDBLayout() override;

  void CreateGUI() override;
  // Creates and places the fixed control of a special field name: True;
  // False for any other name.
  virtual bool SpecialFieldControl(const std::u16string& aFieldName);
  // The default items, built once.
  virtual void CreateDefaultLayoutItems();
  // The default editor of one field, bound, not placed.
  virtual TControl* CreateDefaultControl(TField* aField);
  // The ID label of the field, at the top across the layout.
  void AddTopControl(const std::u16string& aFieldName) override;
  using TkvBaseLayout::AddGroupedControl;
  // The default editor of the field in a group "Group" + field name.
  void AddGroupedControl(TField* aField);
  bool FindField(const std::u16string& aFieldName) const;
  // The dataset's table name when it is a live query, else "".
  std::u16string TableName() const;

  // Asks, then empties the stored arrangement (the arrangement on the
  // screen stays as it is).
  void ResetLayoutSettings(TObject* Sender);
  void ImageClick(TObject* Sender);
  void MemoClick(TObject* Sender);

  TMenuItem* miResetConfig = nullptr;
  bool DefaultLayoutItemsCreated = false;
  TDataSource* Datasource = nullptr;

 private:
  void AddResetItem();
  void PlaceInItem(TControl* aControl, const std::u16string& aFieldName, int32_t aIndex);
  void PlaceSpecial(TControl* aControl, bool aKeepWidth);
};

class TkvDBLayout : public TkvBaseDBLayout {
  ZQB_CLASS(TkvDBLayout, TkvBaseDBLayout)
 public:
  // A live query names the layout by its table (cleaned); aIniName else.
  TkvDBLayout(TComponent* aOwner, TDataSet* aDataset, const std::u16string& aIniName);
  void LoadSettings() override;
};

class TkvReadOnlyDBLayout : public TPanel, public ISaveable {
  ZQB_CLASS(TkvReadOnlyDBLayout, TPanel)
 public:
  // aSQLStr takes the ID for its "%d"; aDataField is the master's field
  // that gives the ID.
  TkvReadOnlyDBLayout(TComponent* aOwner, const std::u16string& aIniName, const std::u16string& aSQLStr,
                      const std::u16string& aDataField);
  ~TkvReadOnlyDBLayout() override;

  int32_t ID() const { return FID; }
  // Runs the text for aValue and shows the layout (fewer than 2 rows) or
  // the grid (more than 1); the layout's editors are built from the first
  // result it shows.
  void SetID(int32_t Value);
  const std::u16string& SQLStr() const { return FSQLStr; }
  void SetSQLStr(const std::u16string& Value) { FSQLStr = Value; }
  const std::u16string& DataField() const;
  void SetDataField(const std::u16string& Value);
  TDataSource* MasterDatasource() const;
  void SetMasterDatasource(TDataSource* Value);
  void MasterDataChange();

  void SetIni(TkvMemIni* aValue) override { Layout->SetIni(aValue); }
  TkvMemIni* GetIni() override { return Layout->GetIni(); }
  void LoadSettings() override;
  void SaveSettings() override { Layout->SaveSettings(); }

  TkvQuery* Dataset = nullptr;
  TkvDataGrid* Grid = nullptr;
  TkvBaseDBLayout* Layout = nullptr;

 private:
  void MakeDataLink();
  std::unique_ptr<TFieldDataLink> FDataLink;
  int32_t FID = 0;
  std::u16string FSQLStr;
};
