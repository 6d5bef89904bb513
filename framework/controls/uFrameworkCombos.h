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
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/controls/uGUISubClasses.h"
#include "platform/gui/zqblistboxes.h"

class TkvIDStore;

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
