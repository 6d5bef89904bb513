// The type-to-filter lists. TkvSearchableList (one choice) and
// TkvSearchableCheckList (check boxes, one or several choices) show the
// rows of an SQL text that selects a name and an ID, taken from the shared
// list store (ListStore, one cached store per SQL text). The user never
// sees an edit box: keys typed into the list build a search text, and once
// typing pauses (150 ms; the check list 100 ms) the list is refilled with
// the store's rows whose name holds the search text, letters a to z
// compared without case. A label under the list reads "searching on: %s,
// %d records." or "type any key to start search, %d records.".
//
// Each list makes its own holder panel (a TkvSaveablePanel, filling its
// parent) and lives on it above the label. The refill waits on the GUI's
// clock (WaitClock): the timer's tick refills only when the pause has
// lasted the whole delay, so tests drive it with an injected clock.
//
// Filtering runs over the store in memory, never against the database;
// the typed text never reaches any SQL.
//
// The combo-box family: drop-down lists whose entries are their own item
// list (typing searches it, only its entries are taken). TkvBaseComboBox
// gives the look and keys (Enter opens and closes the list, a double click
// opens it), the holder panel made on first use and the "View" button on
// it. TkvComboBox shows the name/ID rows of an SQL text (the shared list
// store) with "Refresh Data" on its menu. TkvBaseDBCombo keeps the ID of
// the chosen entry for an integer field through a field data link: the
// field is shown at every record change and written at close-up only when
// the ID changed since the list opened (an ID below 1 clears it).
// TkvStatusCombo and TkvTypesCombo list the cached Status and Types rows of
// one link table, TkvDOWCombo the days of the week (1 Monday to 7 Sunday).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uEditControlsLogic.h"
#include "framework/controls/uFrameworkCombosLogic.h"
#include "framework/controls/uGUISubClasses.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbeditors.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbstdctrls.h"

class TDataSource;
class TFieldDataLink;
class TkvIDStore;
class TkvPopupMenu;

// Whether Name is taken by the search text (empty takes all): the text,
// upper-cased, occurs in the name, upper-cased; only a to z change case.
bool SearchTextMatches(const std::u16string& SearchText, const std::u16string& Name);
// The search text upper-cased the same way.
std::u16string SearchUpper(const std::u16string& Text);
// Whether Key adds to the search text (the check list takes no blank).
bool IsSearchCharacter(char16_t Key, bool AllowBlank);

// What both lists share: the store, the search text, the delayed refill.
class TkvSearchState {
 public:
  // The holder panel goes to aHolderOwner, the timer to the list.
  TkvSearchState(TControl* aHolderOwner, int32_t aDelay, TComponent* aList);
  TkvSaveablePanel* HolderPanel = nullptr;
  TLabel* SearchLabel = nullptr;
  TTimer* ListTimer = nullptr;
  TkvIDStore* IDStore = nullptr;
  bool Filled = false;
  std::u16string SearchText;
  std::u16string SQLStr;
  // How often the entries were refilled.
  int32_t FillCount = 0;

 protected:
  // Restarts the delay (the key changed the search text).
  void RestartTimer();
  void StopTimer() { ListTimer->SetEnabled(false); }
  // The search keys of both lists: Backspace drops the last character,
  // Escape clears the search; the others are the list's own.
  void SearchKeyDown(uint16_t Key);
  // The tick: refills when the delay has passed since the last restart.
  void TimerTick();
  // Refills ListBox from the store by the search text.
  void FillFrom(TListBox* ListBox);
  virtual void FillItems() = 0;
  ~TkvSearchState() = default;

 private:
  int64_t FRestartedAt = 0;
  int32_t FDelay;
};

class TkvSearchableList : public TListBox, public TkvSearchState {
  ZQB_CLASS(TkvSearchableList, TListBox)
 public:
  TkvSearchableList(TControl* aOwnerControl, const std::u16string& aSQLStr);
  // Reads the store (again when aNewData) and fills the list.
  void Refresh(bool aNewData);
  void FillItems() override;
  void Find(int32_t aID);
  void Find(const std::u16string& aValue);
  // The current entry's ID; -1 when none is current.
  int32_t ID() const;
  void SetID(int32_t Value) { Find(Value); }
  // The current entry's text ("" when none is current).
  std::u16string Selected() const;
  bool ListNotSearched() const;
  std::u16string CommaText() const { return JoinedText(); }
  void SetCommaText(const std::u16string& Value);
  void AddToCommaText(const std::u16string& aString);
  void ListBoxKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void ListBoxKeyPress(TObject* Sender, char16_t& Key);
  // The control closed or hidden when a choice is made (a panel or form
  // owner), or null.
  TControl* HolderControl = nullptr;
  TNotifyEvent OnPressReturn;

 private:
  void Choose();
};

class TkvSearchableCheckList : public TCheckListBox, public TkvSearchState {
  ZQB_CLASS(TkvSearchableCheckList, TCheckListBox)
 public:
  TkvSearchableCheckList(TControl* aOwner, const std::u16string& aSQLStr, bool aMultiSelect);
  void Refresh(bool aNeedsNewData);
  void FillItems() override;
  void Add(const std::u16string& aName, int32_t aID);
  void Find(int32_t aID);
  void CheckAnItem(const std::u16string& Value);
  int32_t ID() const;
  void SetID(int32_t Value);
  std::u16string CommaText() const { return JoinedText(); }
  void SetCommaText(const std::u16string& Value);
  void AddToCommaText(const std::u16string& aString);
  std::u16string SelectedIDs() const;
  void SetSelectedIDs(const std::u16string& Value);
  std::u16string SelectedItems() const;
  void SetSelectedItems(const std::u16string& Value);
  int32_t SelectedCount() const { return CheckedCount(); }
  std::vector<std::u16string> SelectedItemsList() const;
  std::vector<int32_t> SelectedIDsList() const;
  bool MultiSelection() const { return FMultiSelect; }
  void ListKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void ListKeyPress(TObject* Sender, char16_t& Key);
  TForm* HolderForm = nullptr;
  TNotifyEvent OnPressReturn;

 private:
  bool FMultiSelect;
};

class TkvPopupComboBase;

// The field data link of a data-aware combo or label: made with it, its
// record changes and record writes sent to DataChange and UpdateData, and
// taken off the data source when the control goes.
class TkvComboDataLink {
 public:
  const std::u16string& DataField() const;
  virtual void SetDataField(const std::u16string& Value);
  TDataSource* DataSource() const;
  virtual void SetDataSource(TDataSource* Value);
  TFieldDataLink* DataLink() const { return FDataLink.get(); }
  // The record moved or the field changed.
  virtual void DataChange() = 0;
  // The record is being written.
  virtual void UpdateData() {}

 protected:
  explicit TkvComboDataLink(TObject* aControl);
  virtual ~TkvComboDataLink();
  TkvComboDataLink(const TkvComboDataLink&) = delete;
  TkvComboDataLink& operator=(const TkvComboDataLink&) = delete;
  std::unique_ptr<TFieldDataLink> FDataLink;
};

// What the text-field popup combos share: the field's text shown, a typed
// change puts the record into edit, and on leaving the combo a changed
// text is written to the field and the record updated (a failure keeps
// the focus in the combo).
class TkvTextComboDataLink : public TkvComboDataLink {
 public:
  void DataChange() override;
  void UpdateData() override { DataModified = true; }
  void Change(TObject* Sender);
  void ComboEditing();
  void OnDoExit(TObject* Sender);
  // The text into the field when it differs (the record into edit).
  void WriteText(const std::u16string& aText);
  bool DataModified = false;

 protected:
  explicit TkvTextComboDataLink(TkvPopupComboBase* aCombo);

 private:
  TkvPopupComboBase* FCombo;
};

// ---- The combo-box family ----

class TkvBaseComboBox : public TComboBox {
  ZQB_CLASS(TkvBaseComboBox, TComboBox)
 public:
  // On aOwner, with one entry of three blanks.
  explicit TkvBaseComboBox(TControl* aOwner);
  ~TkvBaseComboBox() override;
  // The look: a sizeable drop-down of 15 rows as wide as the combo, no
  // edges, typing searches the entries and only they are taken.
  virtual void CreateGUI();
  // Enter closes an open list and opens a closed one.
  virtual void ComboKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void ComboDblClick();
  void ListPopup();
  // Made on first use: 2 pixels wider and higher than the combo, in its
  // place on its parent, holding it.
  TkvSaveablePanel* GetHolderPanel();
  TkvSaveablePanel* HolderPanel() { return GetHolderPanel(); }
  void SetHolderPanel(TkvSaveablePanel* Value) { FHolderPanel = Value; }
  // Each call sets the View button's handler (made on first use) and
  // widens the holder panel by the button.
  void SetOnViewButtonClick(TNotifyEvent Value);
  // With a holder panel, the panel moves instead of the combo.
  void SetParent(TControl* AParent);
  // Opens and closes the list (as the user does).
  void DropDown();
  void CloseUp();
  // What opening and closing the list run (the data-aware combos).
  TNotifyEvent OnInitPopup;
  TNotifyEvent OnCloseUp;

  TButton* ViewButton = nullptr;
  TkvPopupMenu* PopupMenu = nullptr;

  // The entries with their IDs (an entry without one has no ID).
  void SetEntries(const TkvIDStore* aStore);
  int32_t EntryID(int32_t aIndex) const;
  bool EntryHasID(int32_t aIndex) const;

 protected:
  void showPopup() override;
  void hidePopup() override;
  void contextMenuEvent(QContextMenuEvent* E) override;
  void ApplyColor() override;

 private:
  struct TEntryID {
    int32_t ID;
    bool HasID;
  };
  std::vector<TEntryID> FEntryIDs;
  TkvSaveablePanel* FHolderPanel = nullptr;
  bool FClosing = false;
};

class TkvBaseDBCombo : public TkvBaseComboBox, public TkvComboDataLink {
  ZQB_CLASS(TkvBaseDBCombo, TkvBaseComboBox)
 public:
  explicit TkvBaseDBCombo(TControl* aOwner);
  ~TkvBaseDBCombo() override;
  // The list opens: the ID shown is kept, the record goes into edit.
  virtual void ComboInitPopup();
  // The list closes (the entry's ID set first by each kind): a changed ID
  // goes to the field and the record; a failure is swallowed, the focus
  // comes back and the change stays pending.
  virtual void ComboCloseUp();
  int32_t ID() const { return FID; }
  virtual void SetID(int32_t Value);
  // The record moved or the field changed: the field's ID is shown.
  void DataChange() override;
  // The record is written: the ID when above 0, else null.
  void UpdateData() override;

  bool DataModified = false;
  int32_t OldID = -1;

 protected:
  int32_t FID = -1;
};

class TkvComboBox : public TkvBaseComboBox {
  ZQB_CLASS(TkvComboBox, TkvBaseComboBox)
 public:
  // The rows of aSQLStr (when given): a name and an ID each.
  TkvComboBox(TControl* aOwner, const std::u16string& aSQLStr);
  // The entries again: from the database for the menu's "Refresh Data"
  // (a sender) or when NeedsRefresh, else the stored list.
  virtual void RefreshDataClick(TObject* Sender);
  const std::u16string& SQLStr() const { return FSQLStr; }
  virtual void SetSQLStr(const std::u16string& Value);
  // The chosen entry's ID; -1 with a notice when none is chosen, -1 with a
  // message for an entry without an ID.
  int32_t GetID();
  // The last entry with that ID becomes the chosen one.
  void SetID(int32_t Value);
  const std::u16string& TableName() const { return FTableName; }
  void SetTableName(const std::u16string& Value);
  virtual void ValueChanged(TObject* Sender);
  void ViewButtonClick(TObject* Sender);

  bool NeedsRefresh = false;

 private:
  std::u16string FTableName;
  int32_t FID = -1;
  std::u16string FSQLStr;
};

class TkvStatusCombo : public TkvBaseDBCombo {
  ZQB_CLASS(TkvStatusCombo, TkvBaseDBCombo)
 public:
  TkvStatusCombo(TControl* aOwner, const std::u16string& aLinkTable, const std::u16string& aDataField);
  ~TkvStatusCombo() override;
  void CreateGUI() override;
  void ComboInitPopup() override;
  void ComboCloseUp() override;
  // The status of that ID: its full name, the edit in its colour.
  void SetID(int32_t Value) override;
  virtual void ValueChanged(TObject* Sender);
  const std::u16string& LinkTable() const { return FLinkTable; }
  void SetLinkTable(const std::u16string& Value);
  TkvIDStore* GetValueList() const { return FValueList.get(); }
  void SetValueList(const TkvIDStore* Value);
  void RefreshClick(TObject* Sender);
  void ViewButtonClick(TObject* Sender);

 private:
  std::u16string FLinkTable;
  std::unique_ptr<TkvIDStore> FValueList;
};

class TkvTypesCombo : public TkvBaseDBCombo {
  ZQB_CLASS(TkvTypesCombo, TkvBaseDBCombo)
 public:
  TkvTypesCombo(TControl* aOwner, const std::u16string& aLinkTable, const std::u16string& aDataField,
                const std::u16string& aSharedIDField);
  ~TkvTypesCombo() override;
  void CreateGUI() override;
  void ComboInitPopup() override;
  void ComboCloseUp() override;
  void SetID(int32_t Value) override;
  virtual void ValueChanged(TObject* Sender);
  const std::u16string& LinkTable() const { return FLinkTable; }
  void SetLinkTable(const std::u16string& Value) { FLinkTable = Value; }
  const std::u16string& LinkField() const { return FLinkField; }
  void SetLinkField(const std::u16string& Value);
  TkvIDStore* GetValueList() const { return FValueList.get(); }
  void SetValueList(const TkvIDStore* Value);
  void RefreshClick(TObject* Sender);
  void ViewButtonClick(TObject* Sender);

 private:
  std::u16string FLinkTable;
  std::u16string FLinkField;
  std::unique_ptr<TkvIDStore> FValueList;
};

class TkvDOWCombo : public TkvBaseDBCombo {
  ZQB_CLASS(TkvDOWCombo, TkvBaseDBCombo)
 public:
  // " " (one blank), "Monday" ... "Sunday".
  explicit TkvDOWCombo(TControl* aOwner);
  void ComboCloseUp() override;
  // A read-only field makes the combo read-only (bold, greyed brown).
  void SetDataField(const std::u16string& Value) override;
  void SetID(int32_t Value) override;
  bool ReadOnly() const { return FReadOnly; }
  // "Monday" 1 ... "Sunday" 7 (exact); anything else -1.
  static int32_t DayNumber(const std::u16string& aDay);
  // The reverse for 1 to 7; one blank for any other number.
  static std::u16string DayName(int32_t aNumber);

 private:
  bool FReadOnly = false;
};

// ---- The searchable popup combos ----
//
// Drop-down edits whose drop-down holds a type-to-filter list (the list's
// holder panel in the popup window of the platform's TPopupEdit, 300 high
// and as wide as the combo when it opens). Enter opens the drop-down; a character key (code 46 or more,
// without Shift, Ctrl or Alt) opens it and starts the list's search with
// that character. In the open list Enter or a double click closes it, which
// runs the close-up. "&Refresh Data" on the combo's menu reads the list
// from the database again.
//
// TkvDBSearchableIDCombo shows the display text of the record whose ID an
// integer field holds (the display SQL with "%d" for the ID) and writes the
// chosen row's ID; TkvSearchableTextCombo is a free-text edit with a pick
// list, TkvDBSearchableTextCombo writes its text to a field, and
// TkvDBBusObjCombo lists the business-object tables. The check combos
// (TkvDBSearchableTextCheckCombo, TkvDBDependentTextCombo whose list SQL
// takes the ID of a master lookup, TkvDBDistinctCombo over the distinct
// values of its own field with the batch replacement) hold a check list.

class TkvDBLookup;

// The drop-down edit: the platform's popup edit (its drop button, F4 and
// Alt+Down, its popup window below the edit) with the combos' keys and
// menu. The popup window holds the list's holder panel.
class TkvPopupComboBase : public TPopupEdit {
  ZQB_CLASS(TkvPopupComboBase, TPopupEdit)
 public:
  explicit TkvPopupComboBase(TControl* aOwner);
  ~TkvPopupComboBase() override;
  // Opening runs ComboInitPopup, then ComboPopup, then shows the window
  // (TPopupEdit::DropDown); closing it (CloseUp, Enter or a double click in
  // the list, a click outside, Escape) runs ComboCloseUp.
  virtual void ComboInitPopup() {}
  virtual void ComboPopup() {}
  virtual void ComboCloseUp() {}
  virtual void ComboKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void ComboKeyPress(TObject* Sender, char16_t& Key);
  // The combo's menu: a new TkvPopupMenu, shown by a right click (the
  // TPopupMenu's OnPopup runs before it opens).
  TkvPopupMenu* MakeMenu();
  TkvPopupMenu* Menu() const { return FMenu; }
  // The key press that opened the list goes here (the list's search).
  std::function<void(char16_t& Key)> PassKeyToList;
  // Whether the drop-down is a check list (Enter closes an open one).
  bool IsCheckCombo = false;
  bool ReadOnlyText() const { return isReadOnly(); }

 private:
  // The list in the popup window takes the keys (the focus alone chooses
  // no row).
  void FocusList();
  TkvPopupMenu* FMenu = nullptr;
  bool FKeyOpens = false;
};

class TkvDBSearchableIDCombo : public TkvPopupComboBase, public TkvComboDataLink {
  ZQB_CLASS(TkvDBSearchableIDCombo, TkvPopupComboBase)
 public:
  // Lists the rows of the resource aResourceName + "List", shows the
  // display text of the resource aResourceName ("" gives no SQL).
  TkvDBSearchableIDCombo(TControl* aOwner, const std::u16string& aResourceName);
  ~TkvDBSearchableIDCombo() override;
  void ComboInitPopup() override;
  void ComboPopup() override;
  void ComboCloseUp() override;
  // Shows the display text of that record (nothing when it is shown).
  virtual void SetID(int32_t Value);
  int32_t ID() const { return FID; }
  void RefreshDataClick(TObject* Sender);
  void DataChange() override;
  void UpdateData() override;
  void Change(TObject* Sender);
  void ExitEditing(TObject* Sender);
  TkvDBLookup* DependentControl() const { return FDependentControl; }
  void SetDependentControl(TkvDBLookup* Value) { FDependentControl = Value; }
  // What the drop-down's popup runs (the dependent lookup puts its own).
  std::function<void()> OnComboPopup;

  bool DataModified = false;
  TkvSearchableList* SearchableList = nullptr;
  // The display SQL, "%d" for the ID.
  std::u16string SQLStr;

 private:
  int32_t FID = 0;
  TkvDBLookup* FDependentControl = nullptr;
};

class TkvSearchableTextCombo : public TkvPopupComboBase {
  ZQB_CLASS(TkvSearchableTextCombo, TkvPopupComboBase)
 public:
  // aResource is the list's SQL (aResourceIsSQL) or names the resource
  // whose SQL it is.
  TkvSearchableTextCombo(TControl* aOwner, const std::u16string& aResource, bool aResourceIsSQL);
  void ComboPopup() override;
  void ComboCloseUp() override;
  // Fired before the list shows, so that the owner can change its SQL.
  TNotifyEvent OnResetSQL;
  TkvSearchableList* SearchableList = nullptr;
  std::u16string SQLStr;
};

class TkvDBSearchableTextCombo : public TkvSearchableTextCombo, public TkvTextComboDataLink {
  ZQB_CLASS(TkvDBSearchableTextCombo, TkvSearchableTextCombo)
 public:
  TkvDBSearchableTextCombo(TControl* aOwner, const std::u16string& aResource, bool aResourceIsSQL);
  void ComboPopup() override;
  void ComboCloseUp() override;
};

class TkvDBBusObjCombo : public TkvDBSearchableTextCombo {
  ZQB_CLASS(TkvDBBusObjCombo, TkvDBSearchableTextCombo)
 public:
  TkvDBBusObjCombo(TControl* aOwner, const std::u16string& aDataField);
  TkvSaveablePanel* GetHolderPanel();
  // The ID of the BusinessObjects row named as the edit text (0: none).
  int32_t BusinessObjectID();
  void ViewButtonClick(TObject* Sender);
  TButton* ViewButton = nullptr;

 private:
  TkvSaveablePanel* FHolderPanel = nullptr;
};

class TkvDBSearchableTextCheckCombo : public TkvPopupComboBase, public TkvTextComboDataLink {
  ZQB_CLASS(TkvDBSearchableTextCheckCombo, TkvPopupComboBase)
 public:
  TkvDBSearchableTextCheckCombo(TControl* aOwner, const std::u16string& aResource, bool aResourceIsSQL,
                                bool aMultiSelect = false);
  virtual void RefreshDataClick(TObject* Sender);
  void ComboInitPopup() override;
  void ComboPopup() override;
  void ComboCloseUp() override;
  TNotifyEvent OnResetSQL;
  TkvSearchableCheckList* SearchableList = nullptr;
  std::u16string SQLStr;
  // What the drop-down's popup runs (the dependent combo puts its own).
  std::function<void()> OnComboPopup;
};

class TkvDBDependentTextCombo : public TkvDBSearchableTextCheckCombo {
  ZQB_CLASS(TkvDBDependentTextCombo, TkvDBSearchableTextCheckCombo)
 public:
  // The list SQL is the resource aResSQLName's, "%d" for the master's ID.
  TkvDBDependentTextCombo(TControl* aOwner, const std::u16string& aResSQLName, TkvDBLookup* aMasterLU,
                          bool aMultiSelect);
  void RefreshDataClick(TObject* Sender) override;
  int32_t MasterID = -2;
  TkvDBLookup* MasterLU = nullptr;
};

class TkvDBDistinctCombo : public TkvDBSearchableTextCheckCombo {
  ZQB_CLASS(TkvDBDistinctCombo, TkvDBSearchableTextCheckCombo)
 public:
  TkvDBDistinctCombo(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                     const std::u16string& aTableName, TkvDistinctType aDistinctType);
  TkvDBDistinctCombo(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                     const std::u16string& aTableName, const std::u16string& aSQLStr);
  void SetTableName(const std::u16string& Value) { FTableName = Value; }
  const std::u16string& TableName() const { return FTableName; }
  void SetUpMenu();
  void MenuPopup();
  // The value picked in the list window ("" when none).
  std::u16string PickValueFromList();
  void ChooseValueClick(TObject* Sender);
  void AddValueClick(TObject* Sender);
  void BatchChangeClick(TObject* Sender);

 private:
  std::u16string FTableName;
};

// The list window the distinct combo picks a value in (the forms layer
// installs its searchable check-list window): the entries as comma text,
// the window's settings name and caption; the value chosen ("" for none).
using TkvValuePicker = std::function<std::u16string(TComponent* aOwner, const std::u16string& aIniName,
                                                    const std::u16string& aCommaText, const std::u16string& aCaption)>;
void SetValuePicker(TkvValuePicker Picker);

// ---- Lookups ----
//
// A panel around a searchable ID combo for a foreign-key field, with a
// "View" button that opens the related record when the user may open the
// related table's business object, and a bold setting per field (section
// the live query's table name followed by the field, key "FontBold").
// The dependent lookup narrows its list to the rows of the master value
// held by another field of the record: the list SQL takes that integer,
// and the list store keeps one list per SQL text, so each master value is
// read from the database once.
class TkvDBLookup : public TPanel, public ISaveable {
  ZQB_CLASS(TkvDBLookup, TPanel)
 public:
  // The combo's SQL from the resources aResSQLName + "List" and aResSQLName.
  TkvDBLookup(TControl* aOwner, const std::u16string& aResSQLName);
  ~TkvDBLookup() override;
  // Over any table with the columns Name and ID.
  static TkvDBLookup* GetDBLookup(TControl* aOwner, const std::u16string& aLUTableName,
                                  const std::u16string& aChildTableName, const std::u16string& FKFieldName,
                                  const std::u16string& aDataField, TDataSource* aDatasource);
  // Over resource SQL; aBOTableName is the related business object.
  static TkvDBLookup* GetDBLookup(TControl* aOwner, const std::u16string& aResStr, const std::u16string& aBOTableName,
                                  const std::u16string& aDataField, TDataSource* aDatasource);
  virtual void SetID(int32_t Value);
  int32_t GetID() const;
  int32_t ID() const { return GetID(); }
  virtual void SetTableName(const std::u16string& Value);
  const std::u16string& TableName() const { return FTableName; }
  void SetOnViewButtonClick(TNotifyEvent Value);
  TkvSaveablePanel* GetHolderPanel();
  void SetParent(TControl* AParent);
  TkvMemIni* GetIni() override { return FIni.get(); }
  void SetIni(TkvMemIni* Value) override;
  void LoadSettings() override;
  void SaveSettings() override;
  void FontBoldClick(TObject* Sender);
  void ViewButtonClick(TObject* Sender);

  bool NeedToSave = false;
  TButton* ViewButton = nullptr;
  TkvDBSearchableIDCombo* SearchableCombo = nullptr;

 private:
  std::u16string SettingsSection() const;
  TkvSaveablePanel* FHolderPanel = nullptr;
  std::u16string FTableName;
  std::unique_ptr<TkvMemIni> FIni;
};

class TkvDBDependentLookup : public TkvDBLookup {
  ZQB_CLASS(TkvDBDependentLookup, TkvDBLookup)
 public:
  // The display SQL is aTableName's business object's display script, the
  // list SQL the resource aListSQLResourceName's with "%d" for the value
  // of aMasterFieldName.
  TkvDBDependentLookup(TControl* aOwner, const std::u16string& aTableName, const std::u16string& aListSQLResourceName,
                       const std::u16string& aMasterFieldName);
  void LookupPopup();
  std::u16string DependentSQLStr;
  int32_t MasterID = -2;
  std::u16string MasterFieldName;
};

// ---- Labels, date-time picker and link-table combo ----
//
// TkvIDLabel shows "<table>: data <field>: <value as #,###>" for the
// record's ID field and copies the ID to the clipboard from its menu.
// TkvROLULabel shows the text a look-up statement ("%d" for the ID) finds
// for the ID its field holds ("AuthorLU": the person's full name); it
// looks up an ID once and not again while the ID stays. TkvLinkTableCombo
// shows the record a pair of fields links to (a table name and an ID),
// with "View" to open it and "Pick" to relink to a recently opened record.
// TkvDateTimePicker edits a date-and-time field as a date part and a time
// part, with the per-field emphasis (pink $00CCAAFF, green $0077CC99, bold)
// kept in the section of the table name followed by the field name.

// The recently opened records the relink menu offers, most recent last
// (the business objects install them).
struct TkvRecentRecord {
  std::u16string LinkTable;
  std::u16string Caption;
  int32_t ID = 0;
  int32_t ImageIndex = -1;
};
using TkvRecentRecordsSource = std::function<std::vector<TkvRecentRecord>()>;
void SetRecentRecordsSource(TkvRecentRecordsSource Source);

class TkvIDLabel : public TLabel, public TkvComboDataLink {
  ZQB_CLASS(TkvIDLabel, TLabel)
 public:
  TkvIDLabel(TComponent* aOwner, const std::u16string& aTableName);
  ~TkvIDLabel() override;
  void DataChange() override;
  // The field's value as plain text on the clipboard.
  void CopyIDClick(TObject* Sender);
  std::u16string TableName;
  TkvPopupMenu* PopupMenu = nullptr;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;
};

class TkvROLULabel : public TEdit, public TkvComboDataLink {
  ZQB_CLASS(TkvROLULabel, TEdit)
 public:
  // aResStr: a look-up statement (holding "ELECT"), "AuthorLU", or the
  // name of a resource whose SQL is the statement.
  TkvROLULabel(TControl* aOwner, const std::u16string& aResStr);
  ~TkvROLULabel() override;
  static TkvROLULabel* GetAuthorLookup(TControl* AOwner, const std::u16string& aDataField, TDataSource* aDatasource);
  void SetID(int32_t Value);
  int32_t ID() const { return FID; }
  void DataChange() override;
  std::u16string SQLStr;

 private:
  int32_t FID = 0;
};

class TkvLinkTableCombo : public TEdit, public TkvComboDataLink {
  ZQB_CLASS(TkvLinkTableCombo, TEdit)
 public:
  TkvLinkTableCombo(TControl* aOwner, bool aAddViewButton, const std::u16string& aTableFieldName,
                    const std::u16string& aIDFieldName);
  ~TkvLinkTableCombo() override;
  void AddViewPickButton();
  TkvSaveablePanel* HolderPanel();
  void SetParent(TControl* AParent);
  // The record shown at once.
  void SetDataSource(TDataSource* Value) override;
  void DataChange() override;
  void ViewButtonClick(TObject* Sender);
  void PickButtonClick(TObject* Sender);
  // Fills the relink menu (its first item the caption).
  void PickRecentPopup();
  // Relinks the record to the item's table and ID.
  void RelinkClick(TObject* Sender);
  std::u16string LinkTableSQLStr;
  std::u16string TableFieldName;
  TButton* ViewButton = nullptr;
  TButton* PickButton = nullptr;
  TkvPopupMenu* pmPickRecent = nullptr;

 private:
  int32_t LinkedID() const;
  TkvSaveablePanel* FHolderPanel = nullptr;
};

class TkvDateTimePicker : public TPanel, public ISaveable, public TkvComboDataLink {
  ZQB_CLASS(TkvDateTimePicker, TPanel)
 public:
  explicit TkvDateTimePicker(TControl* aOwner);
  TkvDateTimePicker(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aDataField);
  ~TkvDateTimePicker() override;
  TColor Color() const;
  void SetColor(TColor Value) override;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value);
  TkvMemIni* GetIni() override { return FIni.get(); }
  void SetIni(TkvMemIni* Value) override;
  void LoadSettings() override;
  void SaveSettings() override;
  void FontBoldClick(TObject* Sender);
  // Both parts take the colour, or white when the date part has it.
  void EmphasisClick(TColor aColor);
  void DataChange() override;
  bool NeedToSave = false;
  TDateEdit* DatePick = nullptr;
  // A time edit (dekTime) showing hours and minutes.
  TDateEdit* TimePick = nullptr;
  TkvPopupMenu* PopupMenu = nullptr;

 protected:
  void contextMenuEvent(QContextMenuEvent* E) override;

 private:
  std::u16string SettingsSection() const;
  void PartChanged();
  std::unique_ptr<TkvMemIni> FIni;
  bool FReadOnly = false;
  bool FShowing = false;
};
