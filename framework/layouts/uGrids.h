// The framework's data grid: a panel with a toolbar ("Print Grid /
// Export", "&View", "&Options", "Re&fresh" and the quick filter) above the
// platform grid, over its own framework query or any data source. Columns
// are built from the dataset's fields (uGridsLogic.h) on the first open and
// after the SQL text changes; rows are painted by their colour column; the
// view's arrangement is kept as our view text in the ObjectProperties of
// the IniTableName row SaveID; a double click or Enter opens the current
// record through the business objects' hook.
//
// With OpenWhenShown, a grid given its SQL before it was ever shown keeps
// the text and runs it when it first shows, or as soon as its query,
// dataset or view is asked for through the grid (Q, DS, DataSet, GridView,
// the selection and the exports): a caller reads the rows as if the text
// had run at once. A text with prompt macros ("[...]") runs at once, so
// that its questions come when the SQL is given. Once shown, every text
// runs at once. Off by default: a caller holding the view or the quick
// filter from before would see them empty.
//
// TkvGridStyles is the one style sheet of every grid (GridStyles()).
// TkvFilterEditPanel is the quick filter: the typed text, its quotes
// doubled, fills the dataset's filter over every text and number field.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uToolbars.h"
#include "framework/forms/uForms.h"
#include "framework/layouts/uGridsLogic.h"
#include "platform/grid/zqbgridview.h"
#include "platform/gui/zqbcontrols.h"

class TkvQuery;
class TkvMemIni;
class TDataSet;
class TDataSource;

// One entry of the style sheet; a colour of clNone is "not set".
struct TkvGridStyle {
  TColor Background = clNone;
  TColor TextColor = clNone;
  std::u16string FontName;
  int32_t FontSize = 0;
  bool Bold = false;
};

class TkvGridStyles : public TComponent {
  ZQB_CLASS(TkvGridStyles, TComponent)
 public:
  // The font: the settings' GUIFontName at GUIGridFontSize + 1.
  explicit TkvGridStyles(TComponent* aOwner);
  std::u16string FontName;
  int32_t FontSize = 0;
  // Header, Footer, GridBody, GridEven, GridOdd, GroupFooter, GroupHeader,
  // IDColumn, ColorColumn, MemoColumn, SQLColumn, MoneyColumn, FloatColumn,
  // FloatColumn4Dec; nullptr for another name.
  const TkvGridStyle* Style(const std::u16string& aName) const;
  // One font for GridBody, GridEven, GridOdd, GroupFooter and GroupHeader.
  void SetFont(const std::u16string& aFontName, int32_t aFontSize);

 private:
  std::map<std::u16string, TkvGridStyle> FStyles;
};
// Made on first use, kept until the program ends.
TkvGridStyles* GridStyles();

class TkvFilterEditPanel : public TPanel {
  ZQB_CLASS(TkvFilterEditPanel, TPanel)
 public:
  // 28 high, RGB(255,251,240), the edit at (2,2) and the two buttons at
  // the right edge.
  TkvFilterEditPanel(TComponent* aOwner, TDataSet* aDataset);
  TEdit* SearchEdit = nullptr;
  TButton* SearchBtn = nullptr;
  TButton* ClearBtn = nullptr;
  TDataSet* Dataset = nullptr;
  // The dataset the box filters from now on (the one its grid shows): the
  // box is cleared, the filter of the dataset it filtered so far taken
  // off, and the condition template built anew for the new one's fields.
  void SetDataset(TDataSet* aDataset);
  // The condition template: "" while the dataset is closed, else built
  // once over its text and number fields.
  std::u16string FilterStr();
  // Enter or the run button: the typed text filters (empty: no filter).
  void RunSearch();
  // Escape or the clear button.
  void ClearSearch();
  // Entering and leaving the box.
  void EditEnter();
  void EditExit();

 protected:
  void resizeEvent(QResizeEvent* E) override;
  // A freed dataset is forgotten.
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void Place();
  std::u16string FFilterStr;
};

class TkvGridViewControl;

class TkvDataGrid : public TPanel, public ISaveable, public IkvHelpContext {
  ZQB_CLASS(TkvDataGrid, TPanel)
 public:
  explicit TkvDataGrid(TComponent* aOwner);
  ~TkvDataGrid() override;

  // Writing runs, refreshes or closes the query (see GridRunsSQL); before
  // the grid first shows, an OpenWhenShown grid puts the run off.
  const std::u16string& SQLStr() const { return FSQLStr; }
  virtual void SetSQLStr(const std::u16string& Value);
  // A text given before the first show that has not run yet.
  bool OpenPending() const { return FOpenPending; }
  // The query closed and unprepared, a pending run dropped (the text stays:
  // giving it again runs it).
  void CloseQuery();
  // SQLStr formatted with aID (aID 0: as it is); EConvertError for a text
  // the ID cannot format, Exception for an empty SQLStr.
  void Execute(int32_t aID);

  // The grid's query, a pending text run first.
  TkvQuery* Q();
  void SetQ(TkvQuery* Value);
  TDataSource* DS();
  void SetDS(TDataSource* Value);
  TDataSet* DataSet();

  // The current row's "ID" (-1 when there is none).
  virtual int32_t GetID();
  virtual void SetID(int32_t Value);
  // The current row's "TableName" when it names a table, else the stored name.
  virtual std::u16string GetTableName();
  virtual void SetTableName(const std::u16string& Value);
  const std::u16string& IniName() const { return FIniName; }
  void SetIniName(const std::u16string& Value);
  int32_t SaveID() const { return FSaveID; }
  void SetSaveID(int32_t Value);
  const std::u16string& GridCaption() const { return FCaption; }
  void SetGridCaption(const std::u16string& Value);
  // The navigator's info text (caption + " [RecordIndex] of [RecordCount]").
  const std::u16string& NavigatorInfo() const { return FNavigatorInfo; }
  TColor ContentColor() const { return FContentColor; }
  void SetContentColor(TColor Value);

  // The selected rows' texts, every column counted.
  std::u16string Selected();
  std::u16string IDs();

  // ISaveable: the view text in ObjectProperties of IniTableName row SaveID.
  void SetIni(TkvMemIni* aValue) override;
  TkvMemIni* GetIni() override { return FIni.get(); }
  void LoadSettings() override;
  void SaveSettings() override;
  void SaveViewClick(TObject* Sender);
  // The grid's help context (made on first use, owned by the grid).
  TkvHelpContext* GetHelpContext() override;
  virtual void RefreshClick(TObject* Sender);
  virtual void CreateColumns();
  // Opens the current record (the link table's or TableName's object).
  virtual void ShowBusObj(TObject* Sender);
  // A double click on the cell of (filter-model row, column); -1: none.
  void DoubleClickCell(int32_t aRow, int32_t aColumn);
  // The Enter key in the view.
  void ViewEnter();

  // Menu handlers.
  void ExpandCollapseClick(TObject* Sender);
  void ShowHideFootersClick(TObject* Sender);
  void ShowHideGroupPanelClick(TObject* Sender);
  void ShowHideNavigatorClick(TObject* Sender);
  void WordWrapClick(TObject* Sender);
  void AutoWidthClick(TObject* Sender);
  void CopySelectedClick(TObject* Sender);
  void ShowHideColoringClick(TObject* Sender);
  void ExportToExcel(TObject* Sender);
  void ExportToHTML(TObject* Sender);
  void ExportToPDF(TObject* Sender);
  void Print(TObject* Sender);
  // A report item of the Print / Export menu (caption aReportName, tag aID):
  // the report runs over the grid's rows, for the table named and the
  // current ID (through the reports the views layer installs).
  void AddReport(const std::u16string& aReportName, int32_t aID);
  // Rebuilt on opening: the View menu, the Visible Columns submenu.
  void ViewMenuPopup(TObject* Sender);
  void OptionsMenuPopup(TObject* Sender);
  // A column item: hides or shows the first column of that caption, never
  // the first column.
  void ColumnItemClick(TObject* Sender);

  // ---- Editing rows in the grid (off until SetEditing(true)): the
  // toolbar's "Insert", "Delete", "Edit", "Post" and "Cancel" and the cell
  // editors of the platform grid (F2, a double click or typing open them;
  // Escape drops the pending row). A refused post keeps the row and its
  // typed values for correction; the dataset's message goes to the
  // application's error message.
  void SetEditing(bool Value);
  bool Editing() const { return FEditing; }
  // A new row appended (every row read first, so that it comes last) with
  // the editor of its first editable cell open.
  void InsertClick(TObject* Sender);
  // The current record deleted after "Delete record?" (an unposted new
  // row is dropped without a question).
  void DeleteClick(TObject* Sender);
  // The current record put in edit mode, its current cell's editor open.
  void EditClick(TObject* Sender);
  void PostClick(TObject* Sender);
  void CancelClick(TObject* Sender);
  // The dataset holds an edit or an insert not posted yet.
  bool HasPendingRow();
  // Before the grid's rows go: with a pending row, aQuestion is asked; Yes
  // posts it, No drops it. False when the post was refused (the row stays,
  // the engine's message shown) - the caller keeps the grid.
  bool ResolvePendingRow(const std::u16string& aQuestion);

  // The platform grid, a pending text run first.
  TGridView* GridView();
  TkvToolbar* Toolbar = nullptr;
  TkvPopupMenu* pmView = nullptr;
  TkvPopupMenu* pmPrint = nullptr;
  TkvPopupMenu* pmOptions = nullptr;
  TMenuItem* miVisibleColumns = nullptr;
  TMenuItem* miSaveSettings = nullptr;
  TkvFilterEditPanel* FilterEditPanel = nullptr;
  std::u16string ColorColumnName;
  std::vector<std::u16string> FieldList;
  std::u16string IniTableName = u"Resources";
  std::u16string SettingsString;
  bool ColumnsCreated = false;
  bool SQLChanged = true;
  bool Expanded = false;
  bool RowColoring = true;
  bool NavigatorVisible = true;
  // Put a text given before the first show off until then (see above).
  bool OpenWhenShown = false;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnCustomiseColumns;

 protected:
  virtual void CreateToolbarAndMenus();
  virtual void CreateGridView();
  virtual void QAfterOpen(TDataSet* DataSet);
  // The first show runs a pending text.
  void showEvent(QShowEvent* E) override;
  // Runs the text put off before the first show (nothing when none is).
  void OpenPendingSQL();
  // The background of a cell (filter-model row): the row's colour.
  bool CellColor(int32_t aRow, int32_t aColumn, TColor& aColor);
  std::u16string FSQLStr;

 private:
  // The rows selected, in selection order, each with every column's text.
  std::vector<std::vector<std::u16string>> SelectedRows();
  // The file name chosen ("" when cancelled).
  std::u16string AskSaveFileName(const std::u16string& aExt, const std::u16string& aDefault,
                                 const std::u16string& aFilter);

  TkvGridViewControl* FGrid = nullptr;
  TkvQuery* FQ = nullptr;
  TDataSource* FDS = nullptr;
  TkvHelpContext* FHelpContext = nullptr;
  std::unique_ptr<TkvMemIni> FIni;
  std::u16string FTableName, FIniName, FCaption, FNavigatorInfo;
  int32_t FSaveID = 0;
  int32_t FID = 0;
  TColor FContentColor = clWhite;
  bool FEditing = false;
  bool FShown = false;
  bool FOpenPending = false;
  std::vector<TToolButton*> FEditButtons;
};
