// The business objects' grids: the search grid of an object (TkvBOViewGrid,
// whose toolbar drops down the object's saved searches) and the grid of a
// master record's child rows (TkvChildDataGrid), both on TkvDataGrid.
//
// TkvGridSearchesPanel lists a table's saved searches (the Searches rows
// its business object holds as search actions) as a tick list; the chosen
// search's prompt macros (uSQLPromptMacrosLogic.h, the one scanner) become
// input controls, and "Search" hands the search's WHERE text with the
// macros replaced by the answers to OnSearchDone. Typed text never becomes
// SQL: quotes are doubled inside a literal, a literal is made outside one,
// and a "[NUM" box that holds no number refuses the run with a message.
// TkvGridSearchPopupEdit is the read-only drop-down edit holding the panel,
// with the menu that edits, adds and resets searches.
//
// TkvBOViewGrid runs a search (LoadGrid): the user's level must be above
// the object's, the view script's "%s" takes the WHERE text, the toolbar
// title counts the records, the search is logged and its saved view (the
// Searches row's ObjectProperties) applied on the first search after the
// table was set. TkvChildDataGrid runs its "%d" text with the master's ID;
// its view lives in ConfigurationSettings (section IniName, element
// "ObjectProperties", shared by all users).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/layouts/uBOGridsLogic.h"
#include "framework/layouts/uGrids.h"
#include "platform/gui/zqbeditors.h"

class TkvAction;
class TCheckListBox;
class TDateEdit;

// The search's name, the finished WHERE text, the saved view's text and the
// Searches row that stores the view.
using TOnSearchEvent = std::function<void(const std::u16string& aSearchName, const std::u16string& aFilterStr,
                                          std::u16string aSettingsStr, int32_t aSaveID)>;

// The length of the view grid's pause after an empty result (milliseconds;
// tests set 0).
int32_t& ViewGridEmptyPauseMs();

class TkvGridSearchesPanel : public TPanel {
  ZQB_CLASS(TkvGridSearchesPanel, TPanel)
 public:
  // Hidden, 328 x 200, no border; the tick list fills it above the buttons
  // and the input controls.
  explicit TkvGridSearchesPanel(TComponent* aOwner);
  ~TkvGridSearchesPanel() override;

  // Clear, then one line per search action of aTableName's business object
  // in the action list's order; the input controls are built anew.
  void AddItems(const std::u16string& aTableName);
  // One line: name TAB description, its action's SQL the text + three blanks.
  void AddSearch(int32_t aID, const std::u16string& aName, const std::u16string& aDescription,
                 const std::u16string& aSQLStr);
  void Clear();
  // The selected line's SQL text, the first line's without a selection,
  // "" for an empty list.
  std::u16string CurrentSearchStr() const;
  // The selected line's ID, -1 without a selection.
  int32_t CurrentID() const;
  std::u16string SelectedSearchName() const;
  int32_t LineCount() const;
  // The action of a line (owned by the panel).
  TkvAction* LineAction(int32_t aIndex) const;
  // Selects (and ticks only) a line, as a click does; the controls follow.
  void SelectLine(int32_t aIndex);
  // Sets the height (lines x 20 + ControlsHeight + 55) and shows the panel.
  void Execute();
  // The current search's text with every macro replaced; aError (when
  // given) receives why the text may not run ("" when it may).
  std::u16string ExpandSearchMacros(std::u16string* aError = nullptr);
  // Rebuilds the input controls for the current search.
  void CreateSearchControls();
  // The input control of that name (nullptr: none), in building order.
  TControl* SearchControl(const std::u16string& aName) const;
  const std::vector<TControl*>& SearchControls() const { return FControls; }
  // The caption shown above a control.
  std::u16string SearchControlCaption(const std::u16string& aName) const;

  // "Search": hides the panel and hands the expanded text on (a refused
  // text shows its message and runs nothing); "Clear Search": an empty
  // WHERE text.
  void SearchClick(TObject* Sender);
  void ClearSearchClick(TObject* Sender);

  int32_t ControlsHeight = kSearchPanelBaseHeight;
  TButton* SearchButton = nullptr;
  TButton* ClearSearchButton = nullptr;
  TDateEdit* MinDatePicker = nullptr;
  TDateEdit* MaxDatePicker = nullptr;
  TPanel* LayoutControl = nullptr;
  TNotifyEvent OnControlsChanged;
  TOnSearchEvent OnSearchDone;
  TPanel* SearchListHolder = nullptr;
  TPanel* SearchFieldsHolder = nullptr;
  TCheckListBox* SearchCheckList = nullptr;
  std::u16string TableName;

 private:
  void FreeControls();
  void MakeControl(const TkvSearchControlPlan& aPlan, bool& aStopLU, bool& aStopEO, bool& aStopBO);
  void PlaceControls();
  void SetPanelHeight();
  std::vector<TkvAction*> FActions;
  std::vector<TControl*> FControls;
  std::vector<TLabel*> FCaptions;
};

class TkvGridSearchPopupEdit : public TPopupEdit {
  ZQB_CLASS(TkvGridSearchPopupEdit, TPopupEdit)
 public:
  // Read-only, no tab stop, 300 wide, "Basic Search"; its panel and menu.
  explicit TkvGridSearchPopupEdit(TControl* aOwner);

  std::u16string CurrentSearch() const { return FCurrentSearch.empty() ? DefaultSearch() : FCurrentSearch; }
  void SetCurrentSearch(const std::u16string& Value) { FCurrentSearch = Value; }
  const std::u16string& SearchViewName() const { return FSearchViewName; }
  // A new, non-empty name: the current search cleared, the table's searches
  // loaded into the panel.
  void SetSearchViewName(const std::u16string& Value);
  // A line with ID 0 and the text followed by three more blanks.
  void AddSearch(const std::u16string& aName, const std::u16string& aDescription, const std::u16string& aSQLStr);
  // Ticks the first line that, with a blank in front, contains the name.
  void CheckSearchItem(const std::u16string& aSearchName);
  std::u16string DefaultSearch() const { return u""; }

  // The click on the edit: the panel's Execute and the drop-down.
  void EditClick();
  // The Enter key: OnSearchDone with "Basic Search" and the default search.
  void EnterPressed();
  // The menu (built on each popup: the items' rights follow the user's
  // level).
  void RefreshListClick(TObject* Sender);
  void EditSearchClick(TObject* Sender);
  void AddNewSearchClick(TObject* Sender);
  void ResetSettingsClick(TObject* Sender);
  void BuildMenu();

  TkvGridSearchesPanel* SearchesPanel = nullptr;
  TkvPopupMenu* SearchMenu = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* E) override;
  void mousePressEvent(QMouseEvent* E) override;

 private:
  std::u16string FCurrentSearch;
  std::u16string FSearchViewName;
};

class TkvBOViewGrid : public TkvDataGrid {
  ZQB_CLASS(TkvBOViewGrid, TkvDataGrid)
 public:
  explicit TkvBOViewGrid(TComponent* aOwner);

  // Stored (SQLChanged when it differs); runs nothing.
  void SetSQLStr(const std::u16string& Value) override;
  void SetTableName(const std::u16string& Value) override;
  void AddSearchPanels(const std::u16string& aTableName);
  void CreateSearchPopup();
  // Runs a search on the grid (see the header comment).
  virtual void LoadGrid(const std::u16string& aSearchName, const std::u16string& aWHERE,
                        std::u16string aSettingsString, int32_t aSaveID);
  // "Add data record to "%s"?" and, on Yes, a new record of the object.
  void AddDataClick(TObject* Sender);

  TButton* AddDataButton = nullptr;
  TkvGridSearchPopupEdit* SearchPopup = nullptr;
  TMenuItem* miAddData = nullptr;

 protected:
  void QAfterOpen(TDataSet* DataSet) override;
  void resizeEvent(QResizeEvent* E) override;
};

class TkvChildDataGrid : public TkvDataGrid {
  ZQB_CLASS(TkvChildDataGrid, TkvDataGrid)
 public:
  // aResSQLStr: a resource whose SQL text the grid takes ("" for none).
  TkvChildDataGrid(TComponent* aOwner, const std::u16string& aResSQLStr);

  // ID := aMasterID, then the grid is shown.
  void Execute(int32_t aMasterID);
  void SetSQLStr(const std::u16string& Value) override;
  // Runs SQLStr formatted with the master's ID (an empty text raises).
  void SetID(int32_t Value) override;
  int32_t MasterID() const { return FMasterID; }
  void LoadSettings() override;
  void SaveSettings() override;
  // The current row's record in a window of its own.
  void ShowBusObj(TObject* Sender) override;

 private:
  int32_t FMasterID = 0;
};
