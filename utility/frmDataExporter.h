// TfrmDataExporter ("BusinesObject Data Exporter"): a custom view of the
// data of one business object. The user picks records by ID (the ID-list
// viewer without a data link), ticks the fields to show on one page per
// table of the object (its own table, then a master's extensions), looks
// at or edits the generated SELECT on the "SQL Editor" page and shows the
// rows in a grid. The SELECT comes from the business layer's
// TkvBusObjDataExporter; the IDs become "WHERE <alias>.ID IN (3, 7)" with
// the first table's alias, no WHERE without IDs.
//
// Edited SQL is kept: going to the "SQL Editor" page replaces it only when
// the editor is empty, holds the current SELECT, was not typed in since,
// or the user agrees to lose the edits; "&Show Data" runs the edited text
// as it stands.
//
// One window per process (DataExporterForm, owned by the main window);
// InstallDataExporter puts it behind the forms layer's IkvDataExporter
// (NeighbourWindows().DataExporter) and the business objects' export
// action. Closing hides it with its choices.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "framework/forms/uFrameworkForms.h"
#include "platform/gui/zqbcontrols.h"

class TCheckListBox;
class TkvBusObjDataExporter;
class TkvHintManager;
class TkvIDListViewerNODB;
class TkvPageControl;
class TkvSyntaxEdit;
class TTabSheet;

class TfrmDataExporter : public TForm, public IkvDataExporter {
  ZQB_CLASS(TfrmDataExporter, TForm)
 public:
  explicit TfrmDataExporter(TComponent* aOwner);
  ~TfrmDataExporter() override;

  TForm* Form() override { return this; }
  const std::u16string& BusinessObjectTableName() const { return FBusinessObjectTableName; }
  // Unchanged: nothing. Else the table's object (an unknown name raises
  // before anything changes), its field lists and the ID viewer anew.
  void SetBusinessObjectTableName(const std::u16string& Value) override;

  // The WHERE part from the chosen IDs, the SELECT into the editor.
  void RefreshSQL();
  void ShowDataClick();
  // The editor's text (the SELECT shown or edited).
  std::u16string SQLText() const;
  // The field list of the table page named aTable (nullptr: none).
  TCheckListBox* FieldList(const std::u16string& aTable) const;
  TTabSheet* SQLEditorPage() const { return FSQLPage; }

  TLabel* lblTableName;
  TPanel* Panel1;
  TLabel* lblDescription;
  TButton* btnShowData;
  TButton* btnClose;
  TkvBusObjDataExporter* BusObjDataExporter = nullptr;
  TLabel* lblIDsToPick;
  TkvIDListViewerNODB* IDListViewer;
  TLabel* lblFieldsToPick;
  TkvPageControl* pcTableFieldLists = nullptr;
  TkvHintManager* HintManager = nullptr;
  TkvSyntaxEdit* SQLEdit;
  bool SQLChanged = false;

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  void BuildFieldLists();
  void PageChanged();
  std::u16string FBusinessObjectTableName;
  TTabSheet* FSQLPage = nullptr;
  std::vector<std::pair<std::u16string, TCheckListBox*>> FFieldLists;
};

// The one window, made on the first call with the main window as owner.
TfrmDataExporter* DataExporterForm();
// Frees the window (when no main window owns it).
void FreeDataExporterForm();
// The window behind IkvDataExporter and the business objects' export
// action (the window takes the table and shows).
void InstallDataExporter();
