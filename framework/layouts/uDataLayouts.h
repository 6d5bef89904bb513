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
// The specialised editors replace a default editor (SubstituteControl, by
// the item "Item" + field name; the replaced editor is freed) or add one:
// lookups of related records (tint $A7D6EF, dependent ones $B4D9E2), type,
// status, distinct-value, file, web-link, colour, icon and day combos,
// syntax and HTML editors, progress bars, lists of linked records,
// read-only panels of related rows below the layout, and value emphasis.
// An operation that finds no item for its field raises its message and
// frees the control it made.
//
// TkvBusObjDBLayout is the edit layout of a business object's table: every
// foreign key of the table becomes a lookup (a types or status combo, the
// business-object combo of LinkTable, or a lookup of the referenced
// table), and the column descriptions' hints (uColumnHints.h, decided in
// ColumnHintActions) specialise, hide or lock the columns' editors. Its
// arrangement lives in the business object's Settings text.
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

#include "framework/controls/uFrameworkCombosLogic.h"
#include "framework/forms/uForms.h"
#include "framework/layouts/uDataLayoutsLogic.h"
#include "framework/layouts/uLayoutControllers.h"
#include "platform/data/zqbdataset.h"
#include "platform/gui/zqbstdctrls.h"

class TkvDataGrid;
class TkvQuery;
class TkvReadOnlyDBLayout;
class TkvSensitiveQuery;
class TkvBaseDBLayout;

// The editors of the content views a layout places (the views layer
// installs them; an editor without a maker cannot be made and its
// operation raises its message). Each is made owned by the layout, bound
// to the layout's data source and the field given.
struct TkvLayoutViewEditors {
  // The HTML editor of a field (read-only when asked; database images).
  std::function<TControl*(TkvBaseDBLayout* aLayout, const std::u16string& aDataField, bool aReadOnly,
                          bool aUseDBImages)>
      HtmlEditor;
  // The read-only HTML text of a field.
  std::function<TControl*(TkvBaseDBLayout* aLayout, const std::u16string& aDataField)> HtmlMemo;
  // The records of aTableName whose IDs a field holds, linked by
  // aLinkField, the pick list narrowed by aSearchListWhereSQL.
  std::function<TControl*(TkvBaseDBLayout* aLayout, const std::u16string& aDataField, const std::u16string& aTableName,
                          const std::u16string& aLinkField, const std::u16string& aSearchListWhereSQL)>
      IDListViewer;
  // The rows of resource aResStr for the record's "ID" (settings name
  // aIniName), opening records of aLinkedTableName.
  std::function<TControl*(TkvBaseDBLayout* aLayout, const std::u16string& aIniName, const std::u16string& aResStr,
                          const std::u16string& aLinkedTableName)>
      ListView;
};
void SetLayoutViewEditors(TkvLayoutViewEditors aEditors);
// Sets only the makers given (the others stay).
void AddLayoutViewEditors(const TkvLayoutViewEditors& aEditors);
const TkvLayoutViewEditors& LayoutViewEditors();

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
  virtual void ResetLayoutSettings(TObject* Sender);
  void ImageClick(TObject* Sender);
  void MemoClick(TObject* Sender);

  // ---- Specialised editors
  void AddColourCombo(const std::u16string& aFieldName, bool aReadOnly);
  // Added beside the field's editor (not substituted).
  void AddDOWCombo(const std::u16string& aFieldName);
  void SubstituteFileList(const std::u16string& aFieldName);
  void SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                             const std::u16string& aLUSQLStr, const std::u16string& aListSQLStr);
  // The SQL of resource aLUResStr (and its "List"), of the field's own
  // resource, or of the business object's scripts.
  void SubstituteBusObjCombo(const std::u16string& aFieldName, const std::u16string& aTableName,
                             const std::u16string& aLUResStr);
  void SubstituteDistinctCombo(const std::u16string& aFieldName, TkvDistinctType aDistinctType);
  void SubstituteDependentTextCombo(const std::u16string& aFieldName, const std::u16string& aLUResStr,
                                    const std::u16string& aMasterLUFieldName, bool aMultiSelect);
  void SubstituteDependentLookup(const std::u16string& aFieldName, const std::u16string& aTableName,
                                 const std::u16string& aLUResStr, const std::u16string& aMasterFieldName);
  void SubstituteFileNameCombo(const std::u16string& aFieldName);
  void AddHtmlDBMemo(const std::u16string& aFieldName);
  void AddIconCombo(const std::u16string& aFieldName);
  void SubstituteParentLookup(const std::u16string& aFieldName, const std::u16string& aTableName);
  void SubstituteLUROLabel(const std::u16string& aFieldName, const std::u16string& aResStr);
  void SubstituteIDListViewer(const std::u16string& aDataFieldName, const std::u16string& aTableName,
                              const std::u16string& aLookupFieldName, const std::u16string& aSearchListWhereSQL);
  void SubstituteStatusCombo(const std::u16string& aLinkTableName, const std::u16string& aLinkFieldName);
  void SubstituteSyntaxMemo(const std::u16string& aFieldName);
  void SubstituteTypeCombo(const std::u16string& aDataField, const std::u16string& aLinkTable,
                           const std::u16string& aSharedField);
  void SubstituteHtmlEditor(const std::u16string& aDataFieldName, int32_t aSecurityLevelEdit, bool aUseDBImages);
  void SubstitutePercentBar(const std::u16string& aFieldName);
  void SubstituteURLCombo(const std::u16string& aFieldName);
  void AddLinkTableCombo(bool aAddViewButton, const std::u16string& aTableFieldName,
                         const std::u16string& aIDFieldName);
  // Data-aware editors too: read-only whatever the field allows, kept
  // across record moves.
  void ChangeControlReadOnly(const std::u16string& aFieldName) override;
  // Read-only for a user below aSecurityLevel; always for a level below 1.
  void ChangeControlReadOnly(const std::u16string& aFieldName, int32_t aSecurityLevel);
  void ChangeLookupSQLStr(const std::u16string& aFieldName, const std::u16string& aDisplaySQLStr,
                          const std::u16string& aListSQLStr);
  TkvReadOnlyDBLayout* AddROLayout(const std::u16string& aResStr);
  TkvReadOnlyDBLayout* AddROLayout(const std::u16string& aName, const std::u16string& aSQLStr,
                                   const std::u16string& aControlFieldName);
  void AddROViewer(const std::u16string& aCaption, const std::u16string& aResStr,
                   const std::u16string& aLinkedBOTableName);
  void AddViewerItem(const std::u16string& aCaption, TControl* aView);
  void AddConditionalFormatAboveValue(const std::u16string& aFieldName, double aValue, TColor aLowColor,
                                      TColor aHighColor);
  void AddConditionalFormatRedLessThanZero(const std::u16string& aFieldName);
  // Values strictly inside [aLowValue, aHighValue] get aHighColor.
  void AddConditionalFormatRange(const std::u16string& aFieldName, double aLowValue, double aHighValue,
                                 TColor aLowColor, TColor aHighColor);

  TMenuItem* miResetConfig = nullptr;
  bool DefaultLayoutItemsCreated = false;
  TDataSource* Datasource = nullptr;

 protected:
  // Puts aControl in the field's items; without one the control is freed
  // and aMessage + the field name raised.
  void Substitute(TControl* aControl, const std::u16string& aFieldName, const std::u16string& aMessage,
                  bool aNameInMessage = true);
  // Puts aControl in the field's items when there are any, else frees it.
  void SubstituteIfFound(TControl* aControl, const std::u16string& aFieldName);
  bool HasControlNamed(const std::u16string& aName) const;
  int32_t UserSecurityLevel() const;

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

class TkvBusObjDBLayout : public TkvBaseDBLayout {
  ZQB_CLASS(TkvBusObjDBLayout, TkvBaseDBLayout)
 public:
  TkvBusObjDBLayout(TComponent* aOwner, const std::u16string& aIniName);
  ~TkvBusObjDBLayout() override;

  TDataSet* Dataset() const { return FDataset; }
  // The dataset; a live query names the layout by its table; then the
  // default items, the foreign keys and the hints.
  void SetDataset(TDataSet* Value);
  void CreateDefaultLayoutItems() override;
  // The business-object combo of the "LinkTable" field.
  void SubstituteBusObjLinkTableCombo(const std::u16string& aDataField);
  // The arrangement from and to the business object's Settings text; the
  // file IniName + ".ini" in the Documents folder while not connected.
  void LoadSettings() override;
  void SaveSettings() override;
  // That file.
  std::u16string SettingsFileName() const;
  // Empties the business object's Settings, where this layout keeps its
  // arrangement (after the same question).
  void ResetLayoutSettings(TObject* Sender) override;

 private:
  void ApplyForeignKeys(const std::u16string& aTableName);
  void ApplyHints(const std::u16string& aTableName);
  void ApplyHint(const std::u16string& aColumn, const TkvHintAction& aAction);
  TDataSet* FDataset = nullptr;
  TkvSensitiveQuery* FQuery = nullptr;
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
