// The detail layouts of the utility's "System Information" page, on the
// framework's base layout: TDBDetailsLayout holds what all three share (a
// title panel, the object's name box, a read-only "SQL Definition" pane
// and a query of its own, LocalQ) and loads the arrangement: the shared
// settings' "DataLayout" + ini name / "LayoutSettings" while connected,
// else the layout's built-in one. TTableDetailsLayout shows a table's or
// a view's columns, indexes, constraints, triggers and dependencies in
// five grids in a tabbed group and its CREATE text in the definition pane.
// TFunctionsLayout and TDatabaseLayout are, for now, the shared parts with
// their own names and arrangements.
//
// Every part is named after the layout's class ("TTableDetailsLayout" +
// "TitlePanel", "ItemDBObjectNameEdit", "GroupSQLDefinition", ...); the
// saved arrangements refer to the items by those names.
//
// Threading: main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "framework/layouts/uLayoutControllers.h"
#include "platform/editor/zqbsyntaxeditor.h"

class TButton;
class TEdit;
class TkvDataGrid;
class TkvPopupMenu;
class TZQBStoredProc;
class TkvQuery;
class TLayoutGroup;
class TLayoutItem;
class TListBox;
class TPanel;

// The definition pane's editor: a text given before the editor first shows
// waits for that show (or for its text to be asked for), so that a layout
// filled out of view lays out no definition it may never show; a text
// equal to the one it holds leaves it as it is.
class TDefinitionEditor : public TSyntaxEditor {
  ZQB_CLASS(TDefinitionEditor, TSyntaxEditor)
 public:
  explicit TDefinitionEditor(TComponent* aOwner) : TSyntaxEditor(aOwner) {}
  // The text, a waiting one put into the editor first.
  std::u16string Text() const;
  void SetText(const std::u16string& Value);
  // Whether a text waits for the first show.
  bool TextWaiting() const { return FWaiting.has_value(); }

 protected:
  void showEvent(QShowEvent* E) override;

 private:
  void PutWaitingText();
  std::optional<std::u16string> FWaiting;
  bool FShown = false;
};

class TDBDetailsLayout : public TkvBaseLayout {
  ZQB_CLASS(TDBDetailsLayout, TkvBaseLayout)
 public:
  // The layout of aIniName (named "DataLayout" + aIniName) on aParent;
  // LocalQ and the layout are owned by aOwner.
  TDBDetailsLayout(TComponent* aOwner, TControl* aParent, const std::u16string& aIniName);
  ~TDBDetailsLayout() override;

  // Whether LocalQ is open; false closes it.
  bool Active() const;
  virtual void SetActive(bool Value);
  const std::u16string& DatabaseName() const { return FDatabaseName; }
  virtual void SetDatabaseName(const std::u16string& Value);
  const std::u16string& DBObjectName() const { return FDBObjectName; }
  virtual void SetDBObjectName(const std::u16string& Value);
  virtual void SetSessionName(const std::u16string& Value);
  const std::u16string& Title() const { return FTitle; }
  void SetTitle(const std::u16string& Value);
  const std::u16string& SQLDefinition() const { return FSQLDefinition; }
  void SetSQLDefinition(const std::u16string& Value);

  // The layout's built-in arrangement (the layout control's own text).
  virtual std::u16string DefaultArrangement() const = 0;
  // The arrangement: the stored one while connected (the built-in one as
  // its default), else the built-in one; then the saveable controls load.
  void LoadSettings() override;

  TLayoutItem* DBObjectNameItem = nullptr;
  TEdit* DBObjectNameEdit = nullptr;
  TLayoutGroup* SQLDefGroup = nullptr;
  TLayoutItem* SQLDefItem = nullptr;
  TDefinitionEditor* SQLDefMemo = nullptr;
  TLayoutItem* TitleItem = nullptr;
  TPanel* TitlePanel = nullptr;
  TkvQuery* LocalQ = nullptr;

 protected:
  // The class name the parts are named after.
  std::u16string FClassName;

 private:
  std::u16string FSQLDefinition;
  std::u16string FDBObjectName;
  std::u16string FTitle;
  std::u16string FDatabaseName;
};

class TTableDetailsLayout : public TDBDetailsLayout {
  ZQB_CLASS(TTableDetailsLayout, TDBDetailsLayout)
 public:
  // The grids are owned by aOwner (the main window).
  TTableDetailsLayout(TComponent* aOwner, TControl* aParent);
  ~TTableDetailsLayout() override;

  void SetDatabaseName(const std::u16string& Value) override;
  void SetSessionName(const std::u16string& Value) override;
  // Fills the grids and the definition for the table or view (IsView,
  // set before) of that name.
  void SetDBObjectName(const std::u16string& Value) override;
  std::u16string DefaultArrangement() const override;
  // Whether the grid's tab shows (a view hides three of them).
  bool GridShown(TkvDataGrid* aGrid) const;

  TkvDataGrid* ColumnsGrid = nullptr;
  TkvDataGrid* IndexesGrid = nullptr;
  TkvDataGrid* ConstraintsGrid = nullptr;
  TkvDataGrid* TriggersGrid = nullptr;
  TkvDataGrid* DependenciesGrid = nullptr;
  bool IsView = false;

 private:
  // Gives the Dependencies grid aSQLStr while DependenciesAvailable; a
  // text that fails clears the flag for the rest of the run, silently.
  bool ShowDependencies(const std::u16string& aSQLStr);
  void SetGridShown(TkvDataGrid* aGrid, bool aShown);
};

// The functions and procedures of a database: two lists, the selected
// routine's definition and dependencies, and a parameters panel made from
// its parameters, on which it runs with the values typed.
class TFunctionsLayout : public TDBDetailsLayout {
  ZQB_CLASS(TFunctionsLayout, TDBDetailsLayout)
 public:
  TFunctionsLayout(TComponent* aOwner, TControl* aParent);
  ~TFunctionsLayout() override;
  // Reloads both routine lists; the first function is selected.
  void FillLists();
  std::u16string DefaultArrangement() const override;
  void SetDatabaseName(const std::u16string& Value) override;
  void SetSessionName(const std::u16string& Value) override;

  // A list's click or key: its entry becomes the selected routine.
  void RoutineListClick(TListBox* aSender);
  void ShowRoutineDetails();
  // The panel rebuilt from the prepared routine's parameters.
  void BuildParametersPanel();
  // Runs the routine with the values typed (after its question).
  void ExecuteRoutineClick();
  void ShowProcedureResults();
  void AlterFunctionClick();
  void AlterProcedureClick();
  void CreateFunctionClick();
  void CreateProcedureClick();
  void DropFunctionClick();
  void DropProcedureClick();
  // The editor of the parameter numbered aIndex (1-based; nullptr: none).
  // The editors of a panel not yet in view are made here first.
  TControl* ParameterEditor(int32_t aIndex);
  // The editor's value as text, and a value shown in it.
  static std::u16string ParameterValueText(TControl* aEditor);
  static void ShowParameterValue(TControl* aEditor, const std::u16string& aValue);

  std::u16string SelectedList;
  TButton* btnExecute = nullptr;
  TkvDataGrid* FuncDependenciesGrid = nullptr;
  TListBox* lbProcedures = nullptr;
  TkvPopupMenu* pmFunctions = nullptr;
  TkvPopupMenu* pmProcedures = nullptr;
  TPanel* pnlParameters = nullptr;
  TLayoutItem* ParametersItem = nullptr;
  TZQBStoredProc* StoredProc = nullptr;
  std::u16string SelectedProcedure;
  TListBox* lbFunctions = nullptr;
  // The grid of the last run that gave rows (nullptr: none).
  TkvDataGrid* ResultsGrid = nullptr;

 private:
  void AlterRoutine(TListBox* aList, const std::u16string& aListName);
  void DropRoutine(TListBox* aList, const std::u16string& aListName);
  void RefreshExecuteItem(TkvPopupMenu* aMenu, const std::u16string& aCaption);
  void SetParametersHeight(int32_t aHeight);
  // The editors back to the values of new ones.
  void ClearParameterEditors();
  // Makes the labels and editors of the routine the panel was last given
  // (the panel takes its height at once; its widgets are made when it
  // first shows or an editor is asked for).
  void MakeParameterEditors();
  struct TPendingEditors;
  std::unique_ptr<TPendingEditors> FPendingEditors;
  // The routine and parameters (name, type, output) the panel shows.
  std::u16string FPanelSignature;
};

// The "System Management" view of the engine: the local and remote
// stores, the files of the selected store and the scheduled jobs, with
// their menus (files deleted, copied, renamed; stores refreshed, emptied,
// created and dropped; jobs created from a template and dropped).
class TDatabaseLayout : public TDBDetailsLayout {
  ZQB_CLASS(TDatabaseLayout, TDBDetailsLayout)
 public:
  TDatabaseLayout(TComponent* aOwner, TControl* aParent);
  ~TDatabaseLayout() override;
  // Reloads both store lists.
  void FillStoreLists();
  std::u16string DefaultArrangement() const override;
  void SetDatabaseName(const std::u16string& Value) override;
  void SetSessionName(const std::u16string& Value) override;

  void StoreListClick(TListBox* aSender);
  // A right button released over a list makes it the one the store
  // commands work on.
  void StoreListMouseUp(TListBox* aSender, bool aRightButton);
  void ShowStoreDetails();
  void JobsAfterScroll();
  // The menu commands.
  void DeleteFileClick();
  void CopyFileClick();
  void CopyFileNameClick();
  void RenameFileClick();
  void CreateJobClick();
  void DropJobClick();
  void RefreshStoresClick();
  void EmptyStoreClick();
  void DeleteOldFilesClick();
  void CreateStoreClick();
  void DropStoreClick();
  // The "Name" of the files grid's or the jobs grid's current row.
  std::u16string CurrentFile() const;
  std::u16string CurrentJob() const;

  TkvDataGrid* FilesGrid = nullptr;
  TkvDataGrid* JobsGrid = nullptr;
  TkvPopupMenu* pmFiles = nullptr;
  TListBox* lbLocalStores = nullptr;
  TListBox* lbRemoteStores = nullptr;
  TkvPopupMenu* pmJobs = nullptr;
  TkvPopupMenu* pmStoreList = nullptr;
  TListBox* SelectedList = nullptr;
  std::u16string SelectedStore;

 private:
  // Runs a store or job statement; false (the engine's words shown) when
  // it was refused.
  bool RunStoreSQL(const std::u16string& aSQL);
  // False (the reason shown) for a name that is no plain store file name.
  bool PlainName(const std::u16string& aName);
  void RefreshFiles();
  std::u16string FJobsRowName;
};
