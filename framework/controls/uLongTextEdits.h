// Three small controls the layouts, the memo window and the toolbars place:
//
// TkvDBCLOBEditor, the editor of long text fields (a data-aware memo with a
// data source of its own). With tag searching on, its popup menu lists the
// tags in square brackets found in the text (a click selects the tag), and
// a selection naming a record, "[<table> <id>]" of a business-object table,
// offers "Open Selected: "<table>" record", which opens that record's
// window through the business objects.
//
// TkvDBProgressBar shows a percentage field; above 100 the bar turns
// maroon with bold white text.
//
// TkvTopLabel is a bold, centred caption bar on a silver ground.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "framework/controls/uToolbars.h"
#include "framework/data/uSystemDB.h"
#include "platform/gui/zqbcontrols.h"
#include "platform/gui/zqbdbeditors.h"
#include "platform/gui/zqbstdctrls.h"

class TkvDBCLOBEditor : public TDBMemo {
  ZQB_CLASS(TkvDBCLOBEditor, TDBMemo)
 public:
  explicit TkvDBCLOBEditor(TComponent* aOwner);
  ~TkvDBCLOBEditor() override;

  // The editor's own data source (owned); its owner sets the dataset.
  TDataSource* OwnDataSource() const { return FOwnSource; }
  bool ReadOnly() const { return FReadOnly; }
  // Read-only with a #DDDDDD ground, or editable on white.
  void SetReadOnly(bool Value);
  bool TagSearching() const { return FTagSearching; }
  // On: the tag menu is built at each popup and TagsList exists.
  void SetTagSearching(bool Value);
  // Selects the tag of a tag item (its Tag holds the position).
  void FindTag(TObject* Sender);
  // The menu as the popup shows it now (tags collected anew).
  void PopupMenuPopup(TObject* Sender);
  void OpenLinkClick(TObject* Sender);

  TkvPopupMenu* Menu = nullptr;
  int32_t DynamicID = 0;
  std::u16string DynamicTableName;
  TMenuItem* miOpenLink = nullptr;
  std::unique_ptr<TkvIDStore> TagsList;

 protected:
  void SetEditorReadOnly(bool Value) override;

 private:
  void AddSearchItems();
  TDataSource* FOwnSource = nullptr;
  bool FReadOnly = false;
  bool FTagSearching = false;
};

class TkvDBProgressBar : public TProgressBar {
  ZQB_CLASS(TkvDBProgressBar, TProgressBar)
 public:
  explicit TkvDBProgressBar(TComponent* aOwner);
  ~TkvDBProgressBar() override;
  const std::u16string& DataField() const { return FDataLink->FieldName(); }
  void SetDataField(const std::u16string& Value);
  TDataSource* DataSource() const { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  uint16_t Percent() const { return FPercent; }
  // Shows the value (the bar full above 100) and its look.
  void SetPercent(uint16_t Value);
  // The look now: the bar's colour (RGB), the text's colour and weight.
  TColor BarColor() const { return FBarColor; }
  TColor TextColor() const { return FTextColor; }
  bool TextBold() const { return FTextBold; }

 private:
  void DataChange();
  std::unique_ptr<TFieldDataLink> FDataLink;
  uint16_t FPercent = 0;
  TColor FBarColor = 0;
  TColor FTextColor = 0;
  bool FTextBold = false;
};

class TkvTopLabel : public TLabel {
  ZQB_CLASS(TkvTopLabel, TLabel)
 public:
  explicit TkvTopLabel(TComponent* aOwner);

 protected:
  void paintEvent(QPaintEvent* E) override;
};
