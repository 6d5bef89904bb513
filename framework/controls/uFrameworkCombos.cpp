// The type-to-filter lists (see uFrameworkCombos.h).
#include "framework/controls/uFrameworkCombos.h"

#include <algorithm>
#include <climits>

#include "framework/business/uFrameworkStores.h"
#include "framework/data/uFrameworkServices.h"
#include "framework/data/uSystemDB.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

std::u16string CountText(int64_t V) { return ZQBFromUtf8(std::to_string(V)); }

// The hourglass while the entries are made.
struct THourGlass {
  // Before is initialised ahead of the constructor body, so it holds the cursor from before the
  // change. Instances nest: Refresh holds one while FillFrom makes another, whose destructor puts
  // the hourglass back, and the outer one then restores the first cursor.
  TCursor Before = Screen()->Cursor();
  THourGlass() { Screen()->SetCursor(crHourGlass); }
  ~THourGlass() { Screen()->SetCursor(Before); }
};

// Reads a decimal int32_t and writes Value on success alone. Blanks around the digits are dropped
// and a leading minus is taken, a plus is not. So " -12 " gives -12, while "-", "1a" and
// "2147483648" return false.
bool IsWholeNumber(const std::u16string& Text, int32_t& Value) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] == u' ') ++b;
  while (e > b && Text[e - 1] == u' ') --e;
  const std::u16string t = Text.substr(b, e - b);
  // Ten characters at most, the minus included, keep v far inside int64_t while the digits are
  // added up. The int32_t range is tested after the loop.
  if (t.empty() || t.size() > 10) return false;
  size_t i = (t[0] == u'-') ? 1 : 0;
  if (i == t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
    v = v * 10 + (t[i] - u'0');
  }
  if (t[0] == u'-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  Value = int32_t(v);
  return true;
}

}  // namespace

// Changes a to z and nothing else, so the length stays the same and an accented letter matches in
// its own case alone.
std::u16string SearchUpper(const std::u16string& Text) {
  std::u16string s = Text;
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return s;
}

// The text may stand anywhere in the name, not just at its start: "ann" finds "Joanna". An empty
// search text matches every name.
bool SearchTextMatches(const std::u16string& SearchText, const std::u16string& Name) {
  return SearchText.empty() || SearchUpper(Name).find(SearchUpper(SearchText)) != std::u16string::npos;
}

// AllowBlank separates the two lists: in the plain list a blank is part of the search text, in the
// check list it toggles a check. A character refused here is left to the caller's other key
// handling.
bool IsSearchCharacter(char16_t Key, bool AllowBlank) {
  if ((Key >= u'A' && Key <= u'Z') || (Key >= u'a' && Key <= u'z') || (Key >= u'0' && Key <= u'9')) return true;
  if (Key == u' ') return AllowBlank;
  return std::u16string_view(u"!\"#&'()*,-./?@\\_\u00A3").find(Key) != std::u16string_view::npos;
}

// ---- the shared part ----

TkvSearchState::TkvSearchState(TControl* aHolderOwner, int32_t aDelay, TComponent* aList) : FDelay(aDelay) {
  HolderPanel = new TkvSaveablePanel(aHolderOwner);
  SearchLabel = new TLabel(HolderPanel);
  // The timer goes with the list (its tick refills the list).
  ListTimer = new TTimer(aList);
  ListTimer->SetEnabled(false);
  ListTimer->SetInterval(aDelay);
  ListTimer->OnTimer = [this](TObject*) { TimerTick(); };
}

// Switching the timer off and on starts its interval anew, so each further key puts the refill
// off. FRestartedAt keeps the same moment for the test in TimerTick.
void TkvSearchState::RestartTimer() {
  FRestartedAt = WaitClock()->NowMs();
  ListTimer->SetEnabled(false);
  ListTimer->SetEnabled(true);
}

// Handles the two keys that shorten the search text. Backspace takes the last character off and
// does nothing on an empty text; Escape clears the text and restarts the timer even if it was
// empty. Key is a copy, so the caller decides whether the key is used up.
void TkvSearchState::SearchKeyDown(uint16_t Key) {
  if (Key == VK_BACK) {
    if (SearchText.empty()) return;
    SearchText.pop_back();
    RestartTimer();
  } else if (Key == VK_ESCAPE) {
    SearchText.clear();
    RestartTimer();
  }
}

void TkvSearchState::TimerTick() {
  // A tick that arrives after the timer was switched off does nothing. One that comes too early
  // after the last key also returns, but leaves the timer running, so that a later tick does the
  // refill.
  if (!ListTimer->Enabled()) return;
  if (WaitClock()->NowMs() - FRestartedAt < FDelay) return;
  ListTimer->SetEnabled(false);
  if (IDStore != nullptr) FillItems();
}

// Rebuilds ListBox from IDStore with the rows that match SearchText, each entry carrying its store
// ID. Clearing drops the selection and the checks, so callers read what they need from the list
// beforehand. Without a store the list ends up empty.
void TkvSearchState::FillFrom(TListBox* ListBox) {
  THourGlass hourGlass;
  ListBox->BeginUpdate();
  ListBox->Clear();
  // The records counted: the store's blank head entry (ID -1, nothing
  // chosen) is none.
  int32_t taken = 0, records = 0;
  const int32_t rows = IDStore == nullptr ? 0 : IDStore->Count();
  for (int32_t i = 0; i < rows; ++i) {
    const std::u16string name = IDStore->Strings(i);
    const int32_t id = IDStore->GetID(i);
    // A negative ID together with a name of nothing but blanks. Such a row is still added when it
    // matches, but not counted: a head entry and 12 records read as 12 records.
    const bool head = id < 0 && name.find_first_not_of(u' ') == std::u16string::npos;
    if (!head) ++records;
    if (!SearchTextMatches(SearchText, name)) continue;
    ListBox->Add(name, id);
    if (!head) ++taken;
  }
  ListBox->EndUpdate();
  ++FillCount;
  if (!SearchText.empty()) {
    // With a search text and no rows in the store, the label keeps its former caption.
    if (rows > 0) SearchLabel->SetCaption(u"searching on: " + SearchUpper(SearchText) + u", " + CountText(taken) + u" records.");
  } else {
    SearchLabel->SetCaption(u"type any key to start search, " + CountText(records) + u" records.");
  }
}

// ---- TkvSearchableList ----

TkvSearchableList::TkvSearchableList(TControl* aOwnerControl, const std::u16string& aSQLStr)
    : TListBox(aOwnerControl), TkvSearchState(aOwnerControl, 150, this) {
  // For an owner of another kind HolderControl is not set here, and Choose then has nothing to
  // close or hide.
  if (dynamic_cast<TPanel*>(aOwnerControl) != nullptr || dynamic_cast<TForm*>(aOwnerControl) != nullptr)
    HolderControl = aOwnerControl;
  // The panel takes over the place of the list, so the bounds are copied while the list still has
  // its own. Further down the list moves into the panel, above the search label.
  HolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
  HolderPanel->SetParent(aOwnerControl);
  HolderPanel->SetCaption(u"");
  HolderPanel->SetAlign(alClient);
  HolderPanel->MainControl = this;
  SearchLabel->SetParent(HolderPanel);
  SearchLabel->SetAutoSize(false);
  SearchLabel->SetHeight(24);
  SearchLabel->SetConstraints({0, 0, 0, 24});
  SearchLabel->SetAlign(alBottom);
  SearchLabel->SetCaption(u"type any key to start search");
  SetParent(HolderPanel);
  SetAlign(alClient);
  setFrameShape(QFrame::NoFrame);
  OnDblClick = [this](TObject*) { Choose(); };
  OnKeyDown = [this](TObject* s, uint16_t& k, TShiftState sh) { ListBoxKeyDown(s, k, sh); };
  OnKeyPress = [this](TObject* s, char16_t& k) { ListBoxKeyPress(s, k); };
  // The SQL is just stored; rows are fetched at the first Refresh.
  SQLStr = aSQLStr;
}

// aNewData goes on to the list store. The Refresh Data menu entries pass true, while ShowAllRows
// passes false when a drop-down opens for the first time.
void TkvSearchableList::Refresh(bool aNewData) {
  // The test is case-sensitive and finds the word anywhere in the text. A text without an
  // upper-case SELECT is refused before the store is asked, and the entries, the store and Filled
  // stay as they were.
  if ((u" " + SQLStr).find(u"SELECT") == std::u16string::npos) {
    ShowMessage(
        u"No valid SQL provided to fetch data from database, cannot refresh list.\rUser Security Level may be too low "
        u"to allow access this list.");
    return;
  }
  THourGlass hourGlass;
  IDStore = ListStore()->ReturnStore(SQLStr, aNewData);
  FillItems();
  Filled = true;
}

void TkvSearchableList::FillItems() { FillFrom(this); }

// An ID of -1 takes the selection away. An ID the list does not hold leaves the selection as it
// is, so a caller who wants none in that case sets index -1 first, as
// TkvDBSearchableIDCombo::ComboPopup does.
void TkvSearchableList::Find(int32_t aID) {
  if (aID == -1) {
    SetItemIndex(-1);
    return;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (IDs(i) == aID) {
      SetItemIndex(i);
      return;
    }
}

// Compares whole names, case included, and stops at the first equal entry. An empty value takes
// the selection away; a value the list does not hold leaves it alone.
void TkvSearchableList::Find(const std::u16string& aValue) {
  if (aValue.empty()) {
    SetItemIndex(-1);
    return;
  }
  for (int32_t i = 0; i < Count(); ++i)
    if (Strings(i) == aValue) {
      SetItemIndex(i);
      return;
    }
}

int32_t TkvSearchableList::ID() const { return ItemIndex() < 0 ? -1 : IDs(ItemIndex()); }

std::u16string TkvSearchableList::Selected() const { return ItemIndex() < 0 ? u"" : Strings(ItemIndex()); }

// Compares counts and not the search text, so the result is also true when a search text happens
// to match every row.
bool TkvSearchableList::ListNotSearched() const { return IDStore != nullptr && Count() == IDStore->Count(); }

// Replaces the entries by the parts of a comma text, each with ID -1. A store that is already
// there gets the same names; otherwise the next FillItems would bring the former rows back.
void TkvSearchableList::SetCommaText(const std::u16string& Value) {
  Clear();
  const std::vector<std::u16string> parts = SplitCommaText(Value);
  for (const std::u16string& p : parts) TListBox::Add(p, -1);
  if (IDStore != nullptr) {
    IDStore->Clear();
    for (const std::u16string& p : parts) IDStore->Add(p);
  }
}

void TkvSearchableList::AddToCommaText(const std::u16string& aString) {
  const std::u16string now = TListBox::JoinedText();
  SetCommaText(now.empty() ? aString : now + u"," + aString);
}

// The end of a choice by Enter or double click. OnPressReturn takes over completely when it is
// set. Otherwise the holding form is closed, or another holding control is hidden.
void TkvSearchableList::Choose() {
  if (OnPressReturn) {
    OnPressReturn(this);
    return;
  }
  if (auto* form = dynamic_cast<TForm*>(HolderControl))
    form->Close();
  else if (HolderControl != nullptr)
    HolderControl->SetVisible(false);
}

// For one stroke, key down runs before key press. Backspace and Escape change SearchText here, and
// ListBoxKeyPress just restarts the timer for them and uses the character up. Setting Key to 0
// after Enter keeps the list from handling it a second time.
void TkvSearchableList::ListBoxKeyDown(TObject*, uint16_t& Key, TShiftState) {
  StopTimer();
  SearchKeyDown(Key);
  if (Key != VK_RETURN) return;
  Key = 0;
  Choose();
}

void TkvSearchableList::ListBoxKeyPress(TObject*, char16_t& Key) {
  StopTimer();
  if (IsSearchCharacter(Key, true)) {
    // The list is not filtered here but when the timer ticks, 150 ms after the last key, so fast
    // typing costs one refill instead of one for each character.
    SearchText += Key;
    RestartTimer();
    Key = 0;
  } else if (Key == u'\b' || Key == 27) {
    RestartTimer();
    Key = 0;
  }
}

// ---- TkvSearchableCheckList ----

TkvSearchableCheckList::TkvSearchableCheckList(TControl* aOwner, const std::u16string& aSQLStr, bool aMultiSelect)
    : TCheckListBox(nullptr), TkvSearchState(aOwner, 100, this), FMultiSelect(aMultiSelect) {
  HolderPanel->SetParent(aOwner);
  HolderPanel->SetCaption(u"");
  HolderPanel->SetAlign(alClient);
  HolderPanel->MainControl = this;
  // The list is built without an owner, because HolderPanel comes into being in the constructor of
  // the second base class, after the TCheckListBox part. The panel becomes its owner here.
  HolderPanel->InsertComponent(this);
  SearchLabel->SetParent(HolderPanel);
  SearchLabel->SetAutoSize(false);
  SearchLabel->SetHeight(24);
  SearchLabel->SetConstraints({0, 0, 0, 24});
  SearchLabel->SetAlign(alBottom);
  SearchLabel->SetCaption(u"type any key to start search");
  SetParent(HolderPanel);
  SetAlign(alClient);
  setFrameShape(QFrame::NoFrame);
  HolderForm = dynamic_cast<TForm*>(aOwner);
  // A click on an entry (its text or its box) toggles its check: the
  // entries are not checked by the view itself, so a click toggles once.
  SetUserCheckable(false);
  QObject::connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& Index) {
    const int32_t i = Index.row();
    DispatchEvent(this, [&] {
      // With a single choice, ticking an unchecked entry first clears the others. Clicking the
      // entry that is checked just unchecks it, which leaves none checked.
      if (!FMultiSelect && !Checked(i)) UncheckAll();
      SetChecked(i, !Checked(i));
    });
  });
  // Clicks that belong to the double click may have toggled the check already, so it is set to
  // checked outright instead of being toggled. Both the form is closed and OnPressReturn is called
  // here, while Enter in ListKeyDown does one or the other.
  OnDblClick = [this](TObject*) {
    if (ItemIndex() >= 0) {
      if (!FMultiSelect) UncheckAll();
      SetChecked(ItemIndex(), true);
    }
    if (HolderForm != nullptr) HolderForm->Close();
    if (OnPressReturn) OnPressReturn(this);
  };
  OnKeyDown = [this](TObject* s, uint16_t& k, TShiftState sh) { ListKeyDown(s, k, sh); };
  OnKeyPress = [this](TObject* s, char16_t& k) { ListKeyPress(s, k); };
  SQLStr = aSQLStr;
}

void TkvSearchableCheckList::Refresh(bool aNeedsNewData) {
  // Without SQL nothing happens and no message is shown: the entries, the store and Filled stay.
  // TkvSearchableList::Refresh reports this case to the user.
  if (SQLStr.empty()) return;
  THourGlass hourGlass;
  IDStore = ListStore()->ReturnStore(SQLStr, aNeedsNewData);
  FillItems();
  Filled = true;
}

void TkvSearchableCheckList::FillItems() { FillFrom(this); }

void TkvSearchableCheckList::Add(const std::u16string& aName, int32_t aID) { TCheckListBox::Add(aName, aID); }

// Here -1 has no special meaning: it looks for an entry with that ID, such as one that came from a
// comma text. An unknown ID leaves the selection alone.
void TkvSearchableCheckList::Find(int32_t aID) {
  for (int32_t i = 0; i < Count(); ++i)
    if (IDs(i) == aID) {
      SetItemIndex(i);
      return;
    }
}

void TkvSearchableCheckList::CheckAnItem(const std::u16string& Value) {
  // With a single choice the other checks go first, even when Value then turns out not to be in
  // the list.
  if (!FMultiSelect) UncheckAll();
  for (int32_t i = 0; i < Count(); ++i)
    if (Strings(i) == Value) {
      SetChecked(i, true);
      return;
    }
}

int32_t TkvSearchableCheckList::ID() const { return ItemIndex() < 0 ? -1 : IDs(ItemIndex()); }

void TkvSearchableCheckList::SetID(int32_t Value) {
  for (int32_t i = 0; i < Count(); ++i)
    if (IDs(i) == Value) {
      SetItemIndex(i);
      SetSelected(i, true);
      SetChecked(i, true);
      return;
    }
}

void TkvSearchableCheckList::SetCommaText(const std::u16string& Value) {
  Clear();
  for (const std::u16string& p : SplitCommaText(Value)) TCheckListBox::Add(p, -1);
}

void TkvSearchableCheckList::AddToCommaText(const std::u16string& aString) {
  const std::u16string now = JoinedText();
  SetCommaText(now.empty() ? aString : now + u"," + aString);
}

// Gives the checked IDs as text, 3 and 7 as "3, 7". The result is empty while no entry is current,
// so checks set from code do not show up here until ItemIndex is set as well.
std::u16string TkvSearchableCheckList::SelectedIDs() const {
  if (ItemIndex() < 0) return u"";
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i)
    if (Checked(i)) s += (s.empty() ? u"" : u", ") + CountText(IDs(i));
  return s;
}

// Replaces all the checks. Parts that are not whole numbers are passed over, an ID the list does
// not hold has no effect, and an ID that several entries share checks each of them.
void TkvSearchableCheckList::SetSelectedIDs(const std::u16string& Value) {
  UncheckAll();
  for (const std::u16string& part : SplitCommaText(Value)) {
    int32_t id = 0;
    if (!IsWholeNumber(part, id)) continue;
    for (int32_t i = 0; i < Count(); ++i)
      if (IDs(i) == id) {
        SetSelected(i, true);
        SetChecked(i, true);
      }
  }
}

std::u16string TkvSearchableCheckList::SelectedItems() const {
  if (ItemIndex() < 0) return u"";
  if (!FMultiSelect) return Strings(ItemIndex());
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i)
    if (Checked(i)) s += (s.empty() ? u"" : u", ") + Strings(i);
  return s;
}

void TkvSearchableCheckList::SetSelectedItems(const std::u16string& Value) {
  UncheckAll();
  if (Value.empty()) return;
  const std::u16string within = u"," + Value + u",";
  for (int32_t i = 0; i < Count(); ++i)
    if (within.find(Strings(i)) != std::u16string::npos) SetChecked(i, true);
}

std::vector<std::u16string> TkvSearchableCheckList::SelectedItemsList() const {
  std::vector<std::u16string> r;
  if (ItemIndex() < 0) return r;
  for (int32_t i = 0; i < Count(); ++i)
    if (Checked(i)) r.push_back(Strings(i));
  return r;
}

std::vector<int32_t> TkvSearchableCheckList::SelectedIDsList() const {
  std::vector<int32_t> r;
  // As in SelectedIDs, no current entry means an empty result whatever is checked.
  if (ItemIndex() < 0) return r;
  for (int32_t i = 0; i < Count(); ++i)
    if (Checked(i)) r.push_back(IDs(i));
  return r;
}

// Enter closes the holding form, or without a form calls OnPressReturn. In a drop-down that
// handler closes the popup, which then takes the choice over.
void TkvSearchableCheckList::ListKeyDown(TObject*, uint16_t& Key, TShiftState) {
  StopTimer();
  SearchKeyDown(Key);
  if (Key != VK_RETURN) return;
  Key = 0;
  if (HolderForm != nullptr)
    HolderForm->Close();
  else if (OnPressReturn)
    OnPressReturn(this);
}

void TkvSearchableCheckList::ListKeyPress(TObject*, char16_t& Key) {
  StopTimer();
  // A blank is refused as a search character here, so that it reaches the next branch and toggles
  // the current entry.
  if (IsSearchCharacter(Key, false)) {
    SearchText += Key;
    RestartTimer();
    Key = 0;
  } else if (Key == u' ') {
    // One choice: the check moves to the current entry.
    if (!FMultiSelect) UncheckAll();
    // With a single choice this ends as checked each time: UncheckAll has just run, so the toggle
    // finds the entry unchecked. With several choices it is a true toggle.
    if (ItemIndex() >= 0) SetChecked(ItemIndex(), !Checked(ItemIndex()));
    Key = 0;
  } else if (Key == u'\b' || Key == 27) {
    RestartTimer();
    Key = 0;
  }
}

// ---- The combo-box family ----

#include <QContextMenuEvent>
#include <QCursor>
#include <QListView>
#include <QMetaObject>

#include "framework/controls/uToolbars.h"
#include "framework/data/uStatus.h"
#include "framework/data/uTypes.h"
#include "platform/data/zqbdataset.h"

namespace {

// The edit colours ($00BBGGRR).
constexpr TColor kComboWhite = TColor(0xFFFFFF);
// Red stands in the lowest byte: 0xDFDBB5 is red B5, green DB and blue DF.
constexpr TColor kStatusComboColor = TColor(0xDFDBB5);
constexpr TColor kTypesComboColor = TColor(0xB6DCC5);
constexpr TColor kReadOnlyDayColor = TColor(0x5A7692);
constexpr int32_t kComboDropDownRows = 15;
constexpr int32_t kViewButtonWidth = 40;

// The order carries meaning: a day's number is its index plus one, so Monday at index 0 is day 1
// and Sunday at index 6 is day 7. DayNumber and DayName both count on it.
const char16_t* const kDayNames[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                     u"Friday", u"Saturday", u"Sunday"};

// A copy of a store's entries (with and without IDs).
std::unique_ptr<TkvIDStore> CopyOf(const TkvIDStore* aStore) {
  // The copy belongs to the combo, so later changes in the source store do not reach the entries
  // it shows. A null store gives an empty copy instead of null, and an entry without an ID stays
  // without one.
  auto copy = std::make_unique<TkvIDStore>(u"");
  if (aStore == nullptr) return copy;
  for (int32_t i = 0; i < aStore->Count(); ++i) {
    if (aStore->HasID(i))
      copy->AddPair(aStore->Strings(i), aStore->GetID(i));
    else
      copy->Add(aStore->Strings(i));
  }
  return copy;
}

}  // namespace

TkvBaseComboBox::TkvBaseComboBox(TControl* aOwner) : TComboBox(aOwner) {
  TControl::SetParent(aOwner);
  // A derived combo calls its own CreateGUI from its own constructor, since virtual calls made
  // here do not reach a class that is not yet built.
  TkvBaseComboBox::CreateGUI();
  Items().Add(u"   ");
  // FEntryIDs runs parallel to Items. The blank entry has no ID, which is told by the flag and not
  // by the -1. The two lists must be changed together, as SetEntries does.
  FEntryIDs.assign(1, {-1, false});
  OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { ComboKeyDown(Sender, Key, Shift); };
}

TkvBaseComboBox::~TkvBaseComboBox() = default;

// Runs from this constructor and again through a derived class's CreateGUI, so each step must bear
// being repeated. The second run keeps the list view it finds instead of making another.
void TkvBaseComboBox::CreateGUI() {
  SetDropDownCount(kComboDropDownRows);
  // The list shows its entries in a view the user may size.
  if (qobject_cast<QListView*>(view()) == nullptr) setView(new QListView(this));
  view()->window()->setMinimumWidth(0);
  setFrame(false);
  // Typing searches the entries; only an entry is taken.
  SetStyle(csDropDownList);
  OnDblClick = [this](TObject*) { ComboDblClick(); };
}

// Enter opens the list or shuts it. Setting Key to 0 keeps the base control from acting on the
// same key.
void TkvBaseComboBox::ComboKeyDown(TObject*, uint16_t& Key, TShiftState) {
  if (Key != VK_RETURN) return;
  Key = 0;
  if (view()->isVisible())
    CloseUp();
  else
    DropDown();
}

void TkvBaseComboBox::ComboDblClick() { DropDown(); }

// Makes the list at least as wide as the box; it may still be wider.
void TkvBaseComboBox::ListPopup() { view()->setMinimumWidth(Width()); }

void TkvBaseComboBox::DropDown() { showPopup(); }

// Closes from code. With the list open, OnCloseUp comes later from the event queue through
// hidePopup; with the list shut it runs before this method returns.
void TkvBaseComboBox::CloseUp() {
  if (view()->isVisible()) {
    hidePopup();
    return;
  }
  // The list is shut already (offscreen, or code that chose the entry):
  // what closing it runs still runs.
  if (OnCloseUp) DispatchEvent(this, [this] { OnCloseUp(this); });
}

void TkvBaseComboBox::showPopup() {
  // Runs before the list is shown, because the handlers rebuild the very entries that are about to
  // be displayed.
  if (OnInitPopup) DispatchEvent(this, [this] { OnInitPopup(this); });
  ListPopup();
  QComboBox::showPopup();
}

void TkvBaseComboBox::hidePopup() {
  QComboBox::hidePopup();
  // hidePopup can be called again before the queued call has run, and FClosing lets one OnCloseUp
  // stand for all of them. The flag is reset before the handler runs, so a handler that opens the
  // list again gets that closing reported too. Qt drops the queued call if the combo is destroyed
  // first.
  if (FClosing) return;
  FClosing = true;
  // The entry the user picked is chosen once the pick is through.
  QMetaObject::invokeMethod(
      this,
      [this] {
        FClosing = false;
        if (OnCloseUp) DispatchEvent(this, [this] { OnCloseUp(this); });
      },
      Qt::QueuedConnection);
}

void TkvBaseComboBox::contextMenuEvent(QContextMenuEvent* E) {
  if (PopupMenu == nullptr) {
    TComboBox::contextMenuEvent(E);
    return;
  }
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
  E->accept();
}

void TkvBaseComboBox::ApplyColor() {
  TComboBox::ApplyColor();
  // With the default colour the palette stays as the base class left it.
  if (Color() == clDefault) return;
  // The edit part of the box shows the colour.
  QPalette p = palette();
  p.setColor(QPalette::Button, ToQColor(Color()));
  p.setColor(QPalette::Base, ToQColor(Color()));
  setPalette(p);
}

// Made on first use. The panel takes the bounds and the parent of the combo before the combo moves
// into it: after that move Parent() would return the panel itself, so the order must stay.
TkvSaveablePanel* TkvBaseComboBox::GetHolderPanel() {
  if (FHolderPanel != nullptr) return FHolderPanel;
  FHolderPanel = new TkvSaveablePanel(Owner());
  FHolderPanel->SetCaption(u"");
  FHolderPanel->SetBevelOuter(TPanel::bvNone);
  FHolderPanel->SetBounds(Left(), Top(), Width() + 2, Height() + 2);
  FHolderPanel->SetParent(Parent());
  TControl::SetParent(FHolderPanel);
  SetAlign(alClient);
  FHolderPanel->MainControl = this;
  return FHolderPanel;
}

void TkvBaseComboBox::SetOnViewButtonClick(TNotifyEvent Value) {
  TkvSaveablePanel* panel = GetHolderPanel();
  // The button is made once and sits at the left of the holder panel. Later calls give it another
  // handler.
  if (ViewButton == nullptr) {
    ViewButton = new TButton(this);
    ViewButton->SetParent(panel);
    ViewButton->SetHint(SystemSettings()->ApplicationShowHint ? u"View" : u"");
    ViewButton->SetCaption(u"View");
    ViewButton->SetBounds(0, 0, kViewButtonWidth, Height());
    ViewButton->SetAlign(alLeft);
  }
  ViewButton->OnClick = std::move(Value);
  // Without a focus policy a click on the button leaves the focus where it is, so pressing View
  // does not count as leaving the combo.
  ViewButton->setFocusPolicy(Qt::NoFocus);
  panel->SetWidth(panel->Width() + ViewButton->Width() + 2);
}

// Once a holder panel exists it is the panel that moves, taking the combo and its View button
// along. If the panel itself is named as the parent, the combo goes into it.
void TkvBaseComboBox::SetParent(TControl* AParent) {
  if (FHolderPanel != nullptr && AParent != FHolderPanel)
    FHolderPanel->SetParent(AParent);
  else
    TControl::SetParent(AParent);
}

// Rebuilds Items and FEntryIDs side by side, so that one index is valid in both. A null store
// empties them. The selection is lost, so the callers show the current value again afterwards.
void TkvBaseComboBox::SetEntries(const TkvIDStore* aStore) {
  FEntryIDs.clear();
  Items().BeginUpdate();
  Items().Clear();
  if (aStore != nullptr) {
    for (int32_t i = 0; i < aStore->Count(); ++i) {
      Items().Add(aStore->Strings(i));
      FEntryIDs.push_back({aStore->GetID(i), aStore->HasID(i)});
    }
  }
  Items().EndUpdate();
}

// An index outside the list gives -1 instead of failing. Ask EntryHasID to tell whether the entry
// really carries an ID.
int32_t TkvBaseComboBox::EntryID(int32_t aIndex) const {
  return aIndex >= 0 && size_t(aIndex) < FEntryIDs.size() ? FEntryIDs[size_t(aIndex)].ID : -1;
}

bool TkvBaseComboBox::EntryHasID(int32_t aIndex) const {
  return aIndex >= 0 && size_t(aIndex) < FEntryIDs.size() && FEntryIDs[size_t(aIndex)].HasID;
}

// ---- TkvBaseDBCombo ----

TkvBaseDBCombo::TkvBaseDBCombo(TControl* aOwner) : TkvBaseComboBox(aOwner), TkvComboDataLink(this) {
  OnInitPopup = [this](TObject*) { ComboInitPopup(); };
  OnCloseUp = [this](TObject*) { ComboCloseUp(); };
}

TkvBaseDBCombo::~TkvBaseDBCombo() = default;

void TkvBaseDBCombo::SetID(int32_t Value) { FID = Value; }

void TkvBaseDBCombo::ComboInitPopup() {
  // Noted before Edit, which may show the record again. ComboCloseUp compares FID with it to see
  // whether the user chose something else.
  OldID = FID;
  FDataLink->Edit();
}

// The derived combos first turn the chosen entry into FID and then call this. UpdateRecord leads
// to UpdateData, which puts FID into the field. An unchanged ID returns early and leaves the
// record alone.
void TkvBaseDBCombo::ComboCloseUp() {
  DataModified = FID != OldID;
  if (!DataModified) return;
  try {
    // A missing field and a refused edit are thrown so that they end in the same handler as a
    // failed write, with the focus back on the combo.
    if (FDataLink->Field() == nullptr || !FDataLink->Edit()) throw Exception(u"The record cannot be edited");
    FDataLink->Modified();
    FDataLink->UpdateRecord();
    DataModified = false;
  } catch (const std::exception&) {
    // The chosen ID stays pending: the next record change does not
    // overwrite it.
    setFocus();
  }
}

void TkvBaseDBCombo::DataChange() {
  if (!DataField().empty()) {
    TField* f = FDataLink->Field();
    // Null, 0 and negative values all mean that nothing is chosen, shown as -1.
    if (f == nullptr || f->IsNull() || f->AsInteger() < 1)
      SetID(-1);
    else if (!DataModified)
      SetID(f->AsInteger());
  }
  // View needs an ID of 2 or more; ID 1 can be stored by UpdateData but is not opened.
  if (ViewButton != nullptr) ViewButton->SetEnabled(FID > 1);
}

void TkvBaseDBCombo::UpdateData() {
  TField* f = FDataLink->Field();
  if (f == nullptr) return;
  // Nothing chosen is stored as null, not as 0 or -1.
  if (FID > 0)
    f->SetAsInteger(FID);
  else
    f->Clear();
}

// ---- TkvComboBox ----

TkvComboBox::TkvComboBox(TControl* aOwner, const std::u16string& aSQLStr) : TkvBaseComboBox(aOwner) {
  OnChange = [this](TObject* Sender) { ValueChanged(Sender); };
  SetColor(kComboWhite);
  PopupMenu = new TkvPopupMenu(this);
  if (!aSQLStr.empty()) SetSQLStr(aSQLStr);
}

// Adds the Refresh Data entry once, however often the SQL changes, and fills the list straight
// away. Captions are compared without ampersands, because a menu may put an accelerator mark into
// them.
void TkvComboBox::SetSQLStr(const std::u16string& Value) {
  bool found = false;
  for (int32_t i = 0; i < PopupMenu->Items()->Count(); ++i)
    if (WithoutAmpersands(PopupMenu->Items()->Items(i)->Caption()) == u"Refresh Data") found = true;
  if (!found)
    PopupMenu->AddItem(u"Refresh Data", [this](TObject* Sender) { RefreshDataClick(Sender); },
                       u"Get data from database to bring drop down list up to date", 48, true);
  FSQLStr = Value;
  RefreshDataClick(nullptr);
}

void TkvComboBox::RefreshDataClick(TObject* Sender) {
  THourGlass hourGlass;
  SetItemIndex(-1);
  SetEntries(nullptr);
  if (FSQLStr.empty()) return;
  // SetSQLStr calls with a null Sender and so does not ask the store for new data unless
  // NeedsRefresh was set; the menu passes a Sender and does. NeedsRefresh is used up by one call
  // that has SQL to run.
  const bool newData = Sender != nullptr || NeedsRefresh;
  NeedsRefresh = false;
  SetEntries(ListStore()->ReturnStore(FSQLStr, newData));
}

// More than a getter: it shows a message and returns -1 when nothing is selected or the entry has
// no ID. It reads the selection and not FID.
int32_t TkvComboBox::GetID() {
  const int32_t i = ItemIndex();
  if (i < 0) {
    ShowTimedMessage(u"Cannot access ID, no item selected from the list");
    return -1;
  }
  if (!EntryHasID(i)) {
    ShowMessage(u"No record found for this ID");
    return -1;
  }
  return EntryID(i);
}

// Selects the entry with this ID, the last one if several share it. An ID that is not in the list
// leaves the selection as it was but is still kept in FID.
void TkvComboBox::SetID(int32_t Value) {
  for (int32_t i = 0; i < Items().Count(); ++i)
    if (EntryHasID(i) && EntryID(i) == Value) SetItemIndex(i);
  FID = Value;
}

void TkvComboBox::SetTableName(const std::u16string& Value) {
  // The early return matters because each new name goes through SetOnViewButtonClick, which also
  // sizes the holder panel.
  if (Value == FTableName) return;
  FTableName = Value;
  SetOnViewButtonClick([this](TObject* Sender) { ViewButtonClick(Sender); });
}

void TkvComboBox::ViewButtonClick(TObject*) {
  const int32_t id = GetID();
  // Covers the -1 that GetID returns on failure as well as 0 and 1, in line with the test for more
  // than 1 in ValueChanged.
  if (id < 2) {
    ShowTimedMessage(Format(u"No \"%s\" record selected", {FTableName}));
    return;
  }
  if (BusinessObjectHooks() != nullptr) BusinessObjectHooks()->OpenRecord(FTableName, id);
}

void TkvComboBox::ValueChanged(TObject*) {
  if (ViewButton != nullptr) ViewButton->SetEnabled(GetID() > 1);
}

// ---- TkvStatusCombo ----

TkvStatusCombo::TkvStatusCombo(TControl* aOwner, const std::u16string& aLinkTable, const std::u16string& aDataField)
    : TkvBaseDBCombo(aOwner) {
  TkvStatusCombo::CreateGUI();
  // Comes after CreateGUI, which fills the combo with the full status list; this call replaces it
  // by the list for the link table.
  SetLinkTable(aLinkTable);
  SetDataField(aDataField);
  SetOnViewButtonClick([this](TObject* Sender) { ViewButtonClick(Sender); });
  OnChange = [this](TObject* Sender) { ValueChanged(Sender); };
}

TkvStatusCombo::~TkvStatusCombo() = default;

void TkvStatusCombo::CreateGUI() {
  TkvBaseDBCombo::CreateGUI();
  SetColor(kStatusComboColor);
  SetValueList(StatusQuery()->StatusList.get());
  // CreateGUI can be called again, and the test keeps it from making a second menu.
  if (PopupMenu == nullptr) {
    PopupMenu = new TkvPopupMenu(this);
    PopupMenu->AddItem(u"Refresh", [this](TObject* Sender) { RefreshClick(Sender); },
                       u"Refresh the \"Status Items\" list", 48, true);
  }
}

// The combo shows a copy that it owns in FValueList, so a refresh of the status items does not
// change the entries it shows.
void TkvStatusCombo::SetValueList(const TkvIDStore* Value) {
  FValueList = CopyOf(Value);
  SetEntries(FValueList.get());
}

void TkvStatusCombo::SetLinkTable(const std::u16string& Value) {
  FLinkTable = Value;
  SetValueList(StatusListForTable(FLinkTable));
}

// Refreshes the status query alone. This combo takes the new items over the next time it is
// opened, in ComboInitPopup.
void TkvStatusCombo::RefreshClick(TObject*) { StatusQuery()->Refresh(); }

void TkvStatusCombo::ComboInitPopup() {
  // The base part runs first, so that OldID is noted and the record is in edit before the entries
  // are replaced.
  TkvBaseDBCombo::ComboInitPopup();
  SetValueList(StatusListForTable(FLinkTable));
  // The fresh entries show the ID that was shown.
  SetText(StatusQuery()->NameByID(FID));
}

void TkvStatusCombo::ComboCloseUp() {
  // The entry's name is turned back into an ID before the base part compares FID with OldID. With
  // nothing selected FID stays, and the base part finds no change to write.
  if (ItemIndex() >= 0) SetID(StatusIDByName(Items().Get(ItemIndex())));
  TkvBaseDBCombo::ComboCloseUp();
}

void TkvStatusCombo::SetID(int32_t Value) {
  FID = Value;
  TkvStatusQ* q = StatusQuery();
  // The status combos work on one query, and another combo may have left it on a different table,
  // so the link table is set before each lookup.
  q->SetLinkTable(FLinkTable);
  TkvStatusItem* item = q->LocateID(Value);
  SetText(q->NameByID(Value));
  // The combo takes the colour of the status item; an ID without an item gets the cleared colour.
  SetColor(TColor(item != nullptr ? item->Color : kStatusClearedColor));
}

void TkvStatusCombo::ValueChanged(TObject*) {
  if (ViewButton != nullptr) ViewButton->SetEnabled(FID > 1);
}

void TkvStatusCombo::ViewButtonClick(TObject*) {
  if (FID <= 0) {
    ShowMessage(
        u"No record chosen for \"StatusID\", (or value may not have been \"posted\" to the database) cannot show "
        u"edit-window.");
    return;
  }
  if (BusinessObjectHooks() != nullptr) BusinessObjectHooks()->OpenRecord(u"Status", FID);
}

// ---- TkvTypesCombo ----

TkvTypesCombo::TkvTypesCombo(TControl* aOwner, const std::u16string& aLinkTable, const std::u16string& aDataField,
                             const std::u16string& aSharedIDField)
    : TkvBaseDBCombo(aOwner) {
  TkvTypesCombo::CreateGUI();
  // Set directly, because SetLinkField below reads it and fills the list for both together.
  // Without a shared ID field the data field serves as the link field.
  FLinkTable = aLinkTable;
  SetDataField(aDataField);
  SetLinkField(aSharedIDField.empty() ? aDataField : aSharedIDField);
  SetOnViewButtonClick([this](TObject* Sender) { ViewButtonClick(Sender); });
  OnCloseUp = [this](TObject*) { ComboCloseUp(); };
  OnChange = [this](TObject* Sender) { ValueChanged(Sender); };
}

TkvTypesCombo::~TkvTypesCombo() = default;

void TkvTypesCombo::CreateGUI() {
  TkvBaseDBCombo::CreateGUI();
  SetColor(kTypesComboColor);
  SetValueList(TypesQuery()->TypesList.get());
  if (PopupMenu == nullptr) {
    PopupMenu = new TkvPopupMenu(this);
    PopupMenu->AddItem(u"Refresh", [this](TObject* Sender) { RefreshClick(Sender); }, u"Refresh the list", 48, true);
  }
}

void TkvTypesCombo::SetValueList(const TkvIDStore* Value) {
  FValueList = CopyOf(Value);
  SetEntries(FValueList.get());
}

// The types on offer depend on the table and the link field together, so a new link field means a
// new list.
void TkvTypesCombo::SetLinkField(const std::u16string& Value) {
  FLinkField = Value;
  SetValueList(TypesListForTable(FLinkTable, FLinkField));
}

// As with the status combo, the shown entries change at the next opening and not here.
void TkvTypesCombo::RefreshClick(TObject*) { TypesQuery()->Refresh(); }

void TkvTypesCombo::ComboInitPopup() {
  TkvBaseDBCombo::ComboInitPopup();
  // Replacing the entries drops the shown text, so the name belonging to FID is put back right
  // after.
  SetValueList(TypesListForTable(FLinkTable, FLinkField));
  SetText(TypeNameByID(FID));
}

void TkvTypesCombo::ComboCloseUp() {
  // FID must hold the new choice before the base part runs, since that compares it with OldID and
  // writes it.
  if (ItemIndex() >= 0) SetID(TypeIDByName(Items().Get(ItemIndex())));
  TkvBaseDBCombo::ComboCloseUp();
}

void TkvTypesCombo::SetID(int32_t Value) {
  FID = Value;
  SetText(TypeNameByID(Value));
}

void TkvTypesCombo::ValueChanged(TObject*) {
  if (ViewButton != nullptr) ViewButton->SetEnabled(FID > 1);
}

void TkvTypesCombo::ViewButtonClick(TObject*) {
  if (FID <= 0) {
    ShowMessage(Format(
        u"No record chosen for \"%s\", (or value may not have been \"posted\" to the database) cannot show edit-window.",
        {FLinkField}));
    return;
  }
  if (BusinessObjectHooks() != nullptr) BusinessObjectHooks()->OpenRecord(u"Types", FID);
}

// ---- TkvDOWCombo ----

TkvDOWCombo::TkvDOWCombo(TControl* aOwner) : TkvBaseDBCombo(aOwner) {
  // The entries carry no IDs; a day's number is worked out from its name in DayNumber. The blank
  // first entry gives -1, which UpdateData stores as null.
  TkvIDStore days(u"");
  days.Add(u" ");
  for (const char16_t* day : kDayNames) days.Add(day);
  SetEntries(&days);
}

// Wants the exact name as it stands in kDayNames: "Wednesday" is at index 2 and gives 3. Any other
// text, the blank entry included, gives -1.
int32_t TkvDOWCombo::DayNumber(const std::u16string& aDay) {
  for (int32_t i = 0; i < 7; ++i)
    if (aDay == kDayNames[i]) return i + 1;
  return -1;
}

// The reverse of DayNumber: 1 gives Monday and 7 Sunday. A number outside 1 to 7 shows the blank
// entry, and the range test also guards the array access.
std::u16string TkvDOWCombo::DayName(int32_t aNumber) {
  return aNumber >= 1 && aNumber <= 7 ? std::u16string(kDayNames[aNumber - 1]) : std::u16string(u" ");
}

void TkvDOWCombo::ComboCloseUp() {
  // A read-only combo keeps its FID, so the base part sees no difference and writes nothing.
  if (ItemIndex() >= 0 && !FReadOnly) SetID(DayNumber(Items().Get(ItemIndex())));
  TkvBaseDBCombo::ComboCloseUp();
}

void TkvDOWCombo::SetDataField(const std::u16string& Value) {
  TkvBaseDBCombo::SetDataField(Value);
  // The read-only look is decided here, from the field as it is at this moment. Without a data
  // source there is no field to ask, so the source has to be set before the field name for the
  // look to apply.
  TDataSet* ds = DataSource() != nullptr ? DataSource()->DataSet() : nullptr;
  TField* f = ds != nullptr ? ds->FindField(Value) : nullptr;
  if (f == nullptr || !f->ReadOnly()) return;
  TFont font = Font();
  font.Style |= fsBold;
  font.Color = kReadOnlyDayColor;
  SetFont(font);
  setFocusPolicy(Qt::NoFocus);
  SetEnabled(false);
  FReadOnly = true;
}

void TkvDOWCombo::SetID(int32_t Value) {
  FID = Value;
  SetText(DayName(Value));
}

// ---- the searchable popup combos ----

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QStyle>

#include "framework/controls/uContentViews.h"
#include "framework/data/uDB.h"
#include "framework/data/uLiveQuery.h"
#include "platform/gui/zqbdialogs.h"

namespace {

TkvValuePicker& ValuePicker() {
  // Built on first use, so it exists whenever SetValuePicker is called. It stays empty until then,
  // and PickValueFromList tests for that.
  static TkvValuePicker picker;
  return picker;
}


// Refills a list that is already filled so that all rows show, or fills it.
template <class L>
void ShowAllRows(L* List) {
  // The first opening fetches the rows; later ones use what the list holds. A search text left
  // over from before is cleared and the list filled again, or the drop-down would open with just
  // part of its rows.
  if (!List->Filled) {
    List->Refresh(false);
  } else if (!List->SearchText.empty()) {
    List->SearchText.clear();
    List->FillItems();
  }
}

}  // namespace

void SetValuePicker(TkvValuePicker Picker) { ValuePicker() = std::move(Picker); }

namespace {

// The list's entries joined by commas as they are (the "already present"
// check), and as comma text that keeps blanks (the pick window's).
std::u16string PlainJoin(const TListBox* L) {
  std::u16string s;
  for (int32_t i = 0; i < L->Count(); ++i) {
    if (i > 0) s += u',';
    s += L->Strings(i);
  }
  return s;
}

std::u16string QuotedCommaText(const TListBox* L) {
  TStringList list;
  for (int32_t i = 0; i < L->Count(); ++i) list.Add(L->Strings(i));
  return list.CommaText();
}

}  // namespace

TkvPopupComboBase::TkvPopupComboBase(TControl* aOwner) : TPopupEdit(aOwner) {
  if (aOwner != nullptr) SetParent(aOwner);
  SetShowHint(SystemSettings()->ApplicationShowHint);
  PopupHeight = 300;
  PopupWindow()->SetBounds(0, 0, 250, PopupHeight);
  // Each opening runs ComboInitPopup and then ComboPopup of the derived combo. They are reached
  // through this handler at opening time, so the list they work on may be created after this
  // constructor has finished.
  OnInitPopup = [this](TObject*) {
    ComboInitPopup();
    ComboPopup();
  };
  OnPopup = [this](TObject*) { FocusList(); };
  OnCloseUp = [this](TObject*) { ComboCloseUp(); };
  OnKeyDown = [this](TObject* s, uint16_t& k, TShiftState sh) { ComboKeyDown(s, k, sh); };
  OnKeyPress = [this](TObject* s, char16_t& k) { ComboKeyPress(s, k); };
}

TkvPopupComboBase::~TkvPopupComboBase() {
  // The derived part of the combo is gone by now. With the handlers cleared, a popup that closes
  // during the base destructor cannot call into it.
  OnCloseUp = nullptr;
  OnPopup = nullptr;
  OnInitPopup = nullptr;
}

TkvPopupMenu* TkvPopupComboBase::MakeMenu() {
  // The former menu goes with all its entries, so a pointer to it must not be kept.
  // TkvDBDistinctCombo starts over this way, which also removes the Refresh Data entry its base
  // class had added.
  delete FMenu;
  FMenu = new TkvPopupMenu(this);
  PopupMenu = FMenu;
  return FMenu;
}

void TkvPopupComboBase::FocusList() {
  TPanel* frame = PopupWindow();
  if (frame->ControlCount() == 0) return;
  // The list sits one level down: popup window, holder panel, list. A view that gets the focus
  // without a current entry makes its first one current, and closing would take that for a choice,
  // so the index from before is put back.
  TControl* holder = frame->Controls(0);
  for (int32_t i = 0; i < holder->ControlCount(); ++i)
    if (auto* list = dynamic_cast<TListBox*>(holder->Controls(i))) {
      const int32_t chosen = list->ItemIndex();
      list->setFocus();
      list->SetItemIndex(chosen);
    }
}

// Enter opens the drop-down, or shuts it in a check combo that is open. For other keys FKeyOpens
// records whether the key press that follows may open the list; Shift, Ctrl or Alt held down rules
// it out.
void TkvPopupComboBase::ComboKeyDown(TObject*, uint16_t& Key, TShiftState Shift) {
  FKeyOpens = false;
  if (Key == VK_RETURN) {
    if (IsCheckCombo && DroppedDown())
      CloseUp();
    else
      DropDown();
    Key = 0;
    return;
  }
  FKeyOpens = Key >= 46 && (Shift & (ssShift | ssCtrl | ssAlt)) == 0;
}

void TkvPopupComboBase::ComboKeyPress(TObject*, char16_t& Key) {
  if (!FKeyOpens || Key < u' ') return;
  FKeyOpens = false;
  // The list is opened before it gets the character. Opening clears an old search text, and in the
  // other order this first character would be cleared along with it.
  DropDown();
  if (PassKeyToList) PassKeyToList(Key);
  Key = 0;
}

// ---- the combos' data link ----

TkvComboDataLink::TkvComboDataLink(TObject* aControl) : FDataLink(std::make_unique<TFieldDataLink>()) {
  FDataLink->Control = aControl;
  // The handlers are just stored here, because the combo that supplies DataChange and UpdateData
  // is not built yet. They capture this, so they must not outlive it.
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink->OnUpdateData = [this](TObject*) { UpdateData(); };
}

TkvComboDataLink::~TkvComboDataLink() {
  // Everything that leads back to the combo is cut before the source is detached. A data change
  // reported while detaching would otherwise call DataChange of a combo whose own part is already
  // destroyed.
  FDataLink->Control = nullptr;
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  FDataLink->SetDataSource(nullptr);
}

const std::u16string& TkvComboDataLink::DataField() const { return FDataLink->FieldName(); }
void TkvComboDataLink::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }
TDataSource* TkvComboDataLink::DataSource() const { return FDataLink->DataSource(); }
void TkvComboDataLink::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); }

TkvTextComboDataLink::TkvTextComboDataLink(TkvPopupComboBase* aCombo) : TkvComboDataLink(aCombo), FCombo(aCombo) {
  // The link takes the combo's OnChange and OnExit for itself. Setting either of them later on
  // such a combo cuts off the marking of changes or the writing on exit.
  aCombo->OnChange = [this](TObject* s) { Change(s); };
  aCombo->OnExit = [this](TObject* s) { OnDoExit(s); };
}

void TkvTextComboDataLink::Change(TObject*) {
  ComboEditing();
  DataModified = true;
}

void TkvTextComboDataLink::ComboEditing() { FDataLink->Edit(); }

void TkvTextComboDataLink::DataChange() {
  // Without a field the text stays as it is.
  if (FDataLink->Field() != nullptr) FCombo->SetText(FDataLink->Field()->AsString());
}

// Does nothing when the field already holds this text, so opening and closing the list without a
// new choice does not write the field.
void TkvTextComboDataLink::WriteText(const std::u16string& aText) {
  TField* f = FDataLink->Field();
  if (f == nullptr || f->AsString() == aText) return;
  FDataLink->Edit();
  f->SetAsString(aText);
  DataModified = true;
}

// Carries typed text to the field when the focus leaves. On failure the focus comes back and
// DataModified stays set, so the next exit tries again.
void TkvTextComboDataLink::OnDoExit(TObject*) {
  if (!DataModified) return;
  try {
    TField* f = FDataLink->Field();
    if (f != nullptr && f->AsString() != FCombo->Text()) {
      FDataLink->Edit();
      f->SetAsString(FCombo->Text());
      FDataLink->UpdateRecord();
    }
    DataModified = false;
  } catch (const std::exception&) {
    FCombo->setFocus();
  }
}

// ---- TkvDBSearchableIDCombo ----

TkvDBSearchableIDCombo::TkvDBSearchableIDCombo(TControl* aOwner, const std::u16string& aResourceName)
    : TkvPopupComboBase(aOwner), TkvComboDataLink(this) {
  // One name stands for two statements: with "List" added it fills the list, on its own it gives
  // the display text of one ID. An empty name leaves both blank for the caller to set, as
  // GetDBLookup does.
  SearchableList = new TkvSearchableList(PopupWindow(), aResourceName.empty() ? u"" : ResourceSQL(aResourceName + u"List"));
  if (!aResourceName.empty()) SQLStr = ResourceSQL(aResourceName);
  // The text is the display of FID; typed text would have no ID to store.
  setReadOnly(true);
  // Enter or a double click in the list closes the drop-down.
  SearchableList->OnPressReturn = [this](TObject*) { CloseUp(); };
  PassKeyToList = [this](char16_t& k) { SearchableList->ListBoxKeyPress(SearchableList, k); };
  MakeMenu()->AddItem(u"&Refresh Data", [this](TObject* s) { RefreshDataClick(s); }, u"", 48, true);
  OnChange = [this](TObject* s) { Change(s); };
  OnExit = [this](TObject* s) { ExitEditing(s); };
}

TkvDBSearchableIDCombo::~TkvDBSearchableIDCombo() = default;

void TkvDBSearchableIDCombo::RefreshDataClick(TObject*) { SearchableList->Refresh(true); }

void TkvDBSearchableIDCombo::ComboInitPopup() { PopupWidth = Width(); }

void TkvDBSearchableIDCombo::ComboPopup() {
  // A handler here replaces the filling and the positioning below altogether. TkvDBDependentLookup
  // uses it to fill the list by its master record.
  if (OnComboPopup) {
    OnComboPopup();
    return;
  }
  ShowAllRows(SearchableList);
  // Cleared first because Find leaves the selection alone for an ID the list does not hold. An old
  // entry left selected would be taken for a choice on closing.
  SearchableList->SetItemIndex(-1);
  SearchableList->Find(FID > 0 ? FID : -1);
}

void TkvDBSearchableIDCombo::ComboCloseUp() {
  // Without a selected entry the ID stays. A search text that is left behind is cleared at the
  // next opening by ShowAllRows.
  if (DataField().empty() || SearchableList->ItemIndex() < 0) return;
  const int32_t id = SearchableList->ID();
  if (id != FID) {
    // Edit comes before SetID: going into edit may show the record again, and DataChange would
    // then put the stored ID back over the new one.
    FDataLink->Edit();
    SetID(id);
    FDataLink->Modified();
    // What is chosen in the dependent control belonged to the former ID, so it is cleared.
    if (FDependentControl != nullptr) FDependentControl->SetID(-1);
  }
  // Done after the ID has been read, because filling the list again drops the selection.
  SearchableList->SearchText.clear();
  SearchableList->FillItems();
}

// Shows the first column of the row that SQLStr gives for the ID. The same ID returns early, which
// saves a query at each data change but also means that a new SQLStr alone does not renew the
// text. An ID without a row shows an empty text and is still kept.
void TkvDBSearchableIDCombo::SetID(int32_t Value) {
  if (Value == FID) return;
  std::u16string text;
  if (Value > 0 && !SQLStr.empty()) {
    TkvQuery* q = DBExecQ();
    // The query from DBExecQ is used by other controls too, so it is closed before it gets this
    // SQL and again once the text has been read.
    q->CloseUnprepare();
    q->RefreshData(Format(SQLStr, {Value}));
    if (q->Active() && !q->Eof()) text = q->Fields(0)->AsString();
    q->CloseUnprepare();
  }
  SetText(text);
  FID = Value;
}

void TkvDBSearchableIDCombo::DataChange() {
  if (DataField().empty()) return;
  TField* f = FDataLink->Field();
  // Null, 0 and negative values become -1, for which SetID runs no query and empties the text.
  SetID(f != nullptr && !f->IsNull() && f->AsInteger() > 0 ? f->AsInteger() : -1);
  DataModified = true;
}

void TkvDBSearchableIDCombo::UpdateData() {
  TField* f = FDataLink->Field();
  if (f == nullptr) return;
  if (FID > 0)
    f->SetAsInteger(FID);
  else
    f->Clear();
}

void TkvDBSearchableIDCombo::Change(TObject*) { FDataLink->Modified(); }

void TkvDBSearchableIDCombo::ExitEditing(TObject*) {
  // UpdateRecord is what carries a pending ID to the field, through UpdateData. If that fails the
  // focus returns to the combo.
  try {
    FDataLink->UpdateRecord();
    DataModified = false;
  } catch (const std::exception&) {
    setFocus();
  }
}

// ---- TkvSearchableTextCombo ----

TkvSearchableTextCombo::TkvSearchableTextCombo(TControl* aOwner, const std::u16string& aResource, bool aResourceIsSQL)
    : TkvPopupComboBase(aOwner) {
  // aResource is either the SQL itself or the name of a resource that holds it. From here on
  // SQLStr is the SQL in both cases.
  SQLStr = aResourceIsSQL ? aResource : ResourceSQL(aResource);
  SearchableList = new TkvSearchableList(PopupWindow(), SQLStr);
  SearchableList->OnPressReturn = [this](TObject*) { CloseUp(); };
  PassKeyToList = [this](char16_t& k) { SearchableList->ListBoxKeyPress(SearchableList, k); };
  MakeMenu()->AddItem(u"&Refresh Data", [this](TObject*) { SearchableList->Refresh(true); }, u"", 48, true);
}

void TkvSearchableTextCombo::ComboPopup() {
  // The handler gets its turn before the list is filled. ShowAllRows does not fetch again for a
  // list that is already filled, so a handler that changes the list's SQL later on must also
  // refresh the list or reset Filled.
  if (OnResetSQL) OnResetSQL(this);
  ShowAllRows(SearchableList);
  SearchableList->Find(Text());
  PopupWidth = Width();
}

void TkvSearchableTextCombo::ComboCloseUp() {
  // Without a selected entry the text stays as typed, so a value the list does not hold can be
  // kept.
  if (SearchableList->ItemIndex() >= 0 && Text() != SearchableList->Selected()) SetText(SearchableList->Selected());
  SearchableList->SearchText.clear();
  SearchableList->FillItems();
}

// ---- TkvDBSearchableTextCombo ----

TkvDBSearchableTextCombo::TkvDBSearchableTextCombo(TControl* aOwner, const std::u16string& aResource,
                                                   bool aResourceIsSQL)
    : TkvSearchableTextCombo(aOwner, aResource, aResourceIsSQL), TkvTextComboDataLink(this) {}

void TkvDBSearchableTextCombo::ComboPopup() {
  TkvSearchableTextCombo::ComboPopup();
  FDataLink->Edit();
}

void TkvDBSearchableTextCombo::ComboCloseUp() {
  // The base part puts the chosen entry into the text first; WriteText then brings that text to
  // the field and leaves an equal field alone.
  TkvSearchableTextCombo::ComboCloseUp();
  WriteText(Text());
}

// ---- TkvDBBusObjCombo ----

TkvDBBusObjCombo::TkvDBBusObjCombo(TControl* aOwner, const std::u16string& aDataField)
    : TkvDBSearchableTextCombo(aOwner, BusinessObjectNamesSQL(), true) {
  SetDataField(aDataField);
  // A setting of 0 stands for no colour, and the default stays.
  if (SystemSettings()->BusinessObjectsColor != 0) SetColor(TColor(SystemSettings()->BusinessObjectsColor));
  TkvSaveablePanel* holder = GetHolderPanel();
  ViewButton = new TButton(this);
  ViewButton->SetParent(holder);
  ViewButton->SetAlign(alLeft);
  ViewButton->SetBounds(0, 0, 40, Height());
  ViewButton->setFocusPolicy(Qt::NoFocus);
  ViewButton->SetCaption(u"View");
  ViewButton->SetHint(u"click to view linked Business Object's record");
  ViewButton->SetShowHint(true);
  ViewButton->OnClick = [this](TObject* s) { ViewButtonClick(s); };
  // The button is 40 wide, so 42 more on the panel leaves the combo its former width and 2 to
  // spare.
  holder->SetWidth(holder->Width() + 42);
  if (DBObject()->GetSecurityLevel() < 99) {
    ViewButton->SetEnabled(false);
    ViewButton->SetHint(u"Only users with Security Level above 99 can open Business Object records");
  }
}

// The panel takes the bounds and the parent of the combo before the combo moves into it. After the
// move Parent() is the panel itself, so the steps cannot change places.
TkvSaveablePanel* TkvDBBusObjCombo::GetHolderPanel() {
  if (FHolderPanel == nullptr) {
    FHolderPanel = new TkvSaveablePanel(Owner());
    FHolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
    FHolderPanel->SetParent(Parent());
    FHolderPanel->SetCaption(u"");
    FHolderPanel->MainControl = this;
    TEdit::SetParent(FHolderPanel);
    SetAlign(alClient);
  }
  return FHolderPanel;
}

// The shown text goes in as a parameter, so a quote in a name needs no special care. An unknown
// name and a failed query both give 0.
int32_t TkvDBBusObjCombo::BusinessObjectID() {
  TkvQuery* q = DBExecQ();
  q->CloseUnprepare();
  q->SQL()->SetText(u"SELECT ID FROM BusinessObjects WHERE Name = :Name");
  q->ParamByName(u"Name")->SetValue(Variant(Text()));
  int32_t id = 0;
  try {
    q->Open();
    if (!q->Eof()) id = q->Fields(0)->AsInteger();
  } catch (const std::exception&) {
    id = 0;
  }
  q->CloseUnprepare();
  return id;
}

void TkvDBBusObjCombo::ViewButtonClick(TObject*) {
  if (BusinessObjectHooks() != nullptr) BusinessObjectHooks()->OpenRecord(u"BusinessObjects", BusinessObjectID());
}

// ---- TkvDBSearchableTextCheckCombo ----

TkvDBSearchableTextCheckCombo::TkvDBSearchableTextCheckCombo(TControl* aOwner, const std::u16string& aResource,
                                                             bool aResourceIsSQL, bool aMultiSelect)
    : TkvPopupComboBase(aOwner), TkvTextComboDataLink(this) {
  SQLStr = aResourceIsSQL ? aResource : ResourceSQL(aResource);
  SearchableList = new TkvSearchableCheckList(PopupWindow(), SQLStr, aMultiSelect);
  SearchableList->OnPressReturn = [this](TObject*) { CloseUp(); };
  // Makes Enter shut the drop-down when it is open; see ComboKeyDown.
  IsCheckCombo = true;
  PassKeyToList = [this](char16_t& k) { SearchableList->ListKeyPress(SearchableList, k); };
  MakeMenu()->AddItem(u"&Refresh Data", [this](TObject* s) { RefreshDataClick(s); }, u"", 48, true);
}

void TkvDBSearchableTextCheckCombo::RefreshDataClick(TObject*) { SearchableList->Refresh(true); }

void TkvDBSearchableTextCheckCombo::ComboInitPopup() { PopupWidth = Width(); }

void TkvDBSearchableTextCheckCombo::ComboPopup() {
  if (OnComboPopup) {
    OnComboPopup();
    return;
  }
  if (OnResetSQL) OnResetSQL(this);
  ShowAllRows(SearchableList);
  for (int32_t i = 0; i < SearchableList->Count(); ++i)
    if (SearchableList->Strings(i) == Text()) {
      SearchableList->SetItemIndex(i);
      SearchableList->SetChecked(i, true);
      break;
    }
  PopupWidth = Width();
  FDataLink->Edit();
}

void TkvDBSearchableTextCheckCombo::ComboCloseUp() {
  if (SearchableList->ItemIndex() < 0) return;
  // Read before the list is filled again at the end, which drops the checks.
  const std::u16string selected = SearchableList->SelectedItems();
  if (Text() != selected) {
    // Going into edit may show the record again, and DataChange would replace the text by the
    // stored one, so the new text is set afterwards.
    FDataLink->Edit();
    SetText(selected);
    if (FDataLink->Field() != nullptr) FDataLink->Field()->SetAsString(selected);
    DataModified = true;
  }
  SearchableList->SearchText.clear();
  SearchableList->FillItems();
}

// ---- TkvDBDependentTextCombo ----

TkvDBDependentTextCombo::TkvDBDependentTextCombo(TControl* aOwner, const std::u16string& aResSQLName,
                                                 TkvDBLookup* aMasterLU, bool aMultiSelect)
    : TkvDBSearchableTextCheckCombo(aOwner, aResSQLName, false, aMultiSelect), MasterLU(aMasterLU) {
  // With this handler set, ComboPopup returns before its own filling and positioning; the list is
  // matched to the master record instead.
  OnComboPopup = [this] { RefreshDataClick(nullptr); };
}

// SQLStr stays a template, and the list gets it with the master's ID filled in, or -1 without a
// master. Rows are fetched when the list is not filled or the master differs from the last one
// used: going from 5 to 8 fetches, opening again on 8 does not.
void TkvDBDependentTextCombo::RefreshDataClick(TObject*) {
  const int32_t master = MasterLU != nullptr ? MasterLU->GetID() : -1;
  SearchableList->SQLStr = Format(SQLStr, {master});
  if (!SearchableList->Filled || MasterID != master) {
    MasterID = master;
    SearchableList->Refresh(true);
  }
  SearchableList->SetVisible(true);
}

// ---- TkvDBDistinctCombo ----

TkvDBDistinctCombo::TkvDBDistinctCombo(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                                       const std::u16string& aTableName, TkvDistinctType aDistinctType)
    : TkvDBDistinctCombo(aOwner, aDatasource, aFieldName, aTableName,
                         DistinctValuesSQL(aFieldName, aTableName, aDistinctType)) {}

TkvDBDistinctCombo::TkvDBDistinctCombo(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aFieldName,
                                       const std::u16string& aTableName, const std::u16string& aSQLStr)
    : TkvDBSearchableTextCheckCombo(aOwner, aSQLStr, true) {
  FTableName = aTableName;
  // Places the combo beside aOwner, in the same parent. An owner without a parent keeps the combo
  // inside itself.
  if (aOwner != nullptr && aOwner->Parent() != nullptr) TEdit::SetParent(aOwner->Parent());
  SetDataField(aFieldName);
  SetDataSource(aDatasource);
  // Comes after SetDataField, because the menu captions contain the field name.
  SetUpMenu();
}

void TkvDBDistinctCombo::SetUpMenu() {
  // Replaces the menu made by the base constructor instead of adding to it.
  TkvPopupMenu* menu = MakeMenu();
  menu->AddSpacer();
  menu->AddItem(u"Choose value from list", [this](TObject* s) { ChooseValueClick(s); }, u"", 107, true);
  menu->AddItem(u"Run batch changes on database for " + DataField(), [this](TObject* s) { BatchChangeClick(s); }, u"",
                191, true);
  menu->AddItem(u"Add new value to the list for " + DataField(), [this](TObject* s) { AddValueClick(s); }, u"", 105,
                true);
  menu->OnPopup = [this](TObject*) { MenuPopup(); };
  SetHeight(26);
  SetHint(u"Double click to choose from list / write click to modify list");
  SetColor(TColor(0xF1FACF));
  OnDblClick = [this](TObject* s) { ChooseValueClick(s); };
}

void TkvDBDistinctCombo::MenuPopup() {
  // The menu entries work on the list's values, for choosing as well as for finding duplicates, so
  // they are fetched before one of them can be clicked.
  if (!SearchableList->Filled) SearchableList->Refresh(false);
}

// Returns the chosen value, or an empty text when there is nothing to choose from, no dialog
// service, or a cancelled choice in the dialog. BatchChangeClick relies on this to stop.
std::u16string TkvDBDistinctCombo::PickValueFromList() {
  if (SearchableList->Count() == 0) SearchableList->Refresh(false);
  if (SearchableList->Count() == 0) {
    ShowTimedMessage(u"no items have yet been added");
    return u"";
  }
  const std::u16string iniName = FTableName + DataField() + u"BatchChangeForm";
  if (ValuePicker()) return ValuePicker()(this, iniName, QuotedCommaText(SearchableList), u"Batch Changes Form");
  // Without the list window: the dialog service's choice among the entries.
  std::vector<std::u16string> entries;
  for (int32_t i = 0; i < SearchableList->Count(); ++i) entries.push_back(SearchableList->Strings(i));
  if (DialogService() == nullptr) return u"";
  const int32_t chosen = DialogService()->SelectItemFromList(entries, -1, u"Batch Changes Form");
  // The dialog may return a negative index when nothing is chosen, so the range is tested before
  // the entry is read.
  return chosen >= 0 && chosen < int32_t(entries.size()) ? entries[size_t(chosen)] : u"";
}

void TkvDBDistinctCombo::ChooseValueClick(TObject*) {
  SetText(PickValueFromList());
  DataModified = true;
  DataLink()->Modified();
}

void TkvDBDistinctCombo::AddValueClick(TObject*) {
  std::u16string value;
  if (!::InputQuery(u"Add new list value for " + DataField(), u"New Value", value) || value.empty()) return;
  if (CommaTextHolds(PlainJoin(SearchableList), value)) {
    ShowMessage(u"Text \"" + value + u"\" already present in DB, no need to add");
    return;
  }
  // The value is added to the list in memory with ID -1. It reaches the table when this record is
  // stored with it; if the list is fetched anew before that, the value is gone.
  SearchableList->Add(value, -1);
  // Edit comes before SetText, as showing the record again would bring the stored text back.
  DataLink()->Edit();
  SetText(value);
  DataModified = true;
}

// Asks twice: once before any value is requested, and once with both values, the field and the
// table named. An empty old or new value ends it before any SQL runs, so this cannot blank a field
// across the table.
void TkvDBDistinctCombo::BatchChangeClick(TObject*) {
  if (!SimpleCheck(u"Are you sure you want to continue? \n\r ... this will run script to change data throughout "
                   u"database"))
    return;
  const std::u16string oldValue = PickValueFromList();
  std::u16string newValue;
  if (!::InputQuery(u"Enter Data", u"Type the new way you want the data to appear", newValue)) return;
  if (oldValue.empty() || newValue.empty()) return;
  if (!SimpleCheck(u" All records for datafield " + DataField() + u" in data table " + FTableName + u" with the value " +
                   oldValue + u"  will be changed to " + newValue + u" ... are you sure you want to continue?"))
    return;
  RunSQL(BatchChangeSQL(FTableName, DataField(), oldValue, newValue));
  // The distinct values have just changed in the database, so the store is asked for new data.
  SearchableList->Refresh(true);
}

// ---- Lookups ----

TkvDBLookup::TkvDBLookup(TControl* aOwner, const std::u16string& aResSQLName)
    : TPanel(aOwner), FIni(std::make_unique<TkvMemIni>()) {
  SetName(u"DBlookup" + FrameworkFunctions()->GetUniqueName());
  TPanel::SetParent(aOwner);
  if (SystemSettings()->GUIFontSize > 0) {
    TFont f = Font();
    f.Size = SystemSettings()->GUIFontSize;
    SetFont(f);
  }
  // The inner combo holds the data link, the ID and the list; the panel around it adds the View
  // button and the font setting.
  SearchableCombo = new TkvDBSearchableIDCombo(this, aResSQLName);
  SearchableCombo->SetAlign(alClient);
  SetBevelOuter(bvNone);
  SetCaption(u"");
  SetHeight(26);
  SearchableCombo->Menu()->AddSpacer();
  SearchableCombo->Menu()->AddItem(u"Set Font Bold", [this](TObject* s) { FontBoldClick(s); }, u"", 180, true);
}

TkvDBLookup::~TkvDBLookup() = default;

TkvDBLookup* TkvDBLookup::GetDBLookup(TControl* aOwner, const std::u16string& aLUTableName,
                                      const std::u16string& aChildTableName, const std::u16string&,
                                      const std::u16string& aDataField, TDataSource* aDatasource) {
  auto* lookup = new TkvDBLookup(aOwner, u"");
  lookup->SetName(aLUTableName + aChildTableName + u"LUCombo");
  // No resource name was given, so both statements are set here, ahead of the data source. If a
  // record came in while SQLStr was empty, SetID would show no text and keep the ID, and the same
  // ID would then return early and stay blank.
  lookup->SearchableCombo->SQLStr = TableLookupDisplaySQL(aLUTableName);
  lookup->SearchableCombo->SearchableList->SQLStr = TableLookupListSQL(aLUTableName);
  lookup->SearchableCombo->SetDataField(aDataField);
  lookup->SearchableCombo->SetDataSource(aDatasource);
  lookup->SetColor(TColor(0x92AADE));
  lookup->SearchableCombo->SetColor(TColor(0x92AADE));
  return lookup;
}

TkvDBLookup* TkvDBLookup::GetDBLookup(TControl* aOwner, const std::u16string& aResStr,
                                      const std::u16string& aBOTableName, const std::u16string& aDataField,
                                      TDataSource* aDatasource) {
  auto* lookup = new TkvDBLookup(aOwner, aResStr);
  lookup->SetName(aResStr + aDataField + u"LUCombo");
  lookup->SetTableName(aBOTableName);
  lookup->SearchableCombo->SetDataField(aDataField);
  lookup->SearchableCombo->SetDataSource(aDatasource);
  lookup->SetColor(TColor(0xA7D6EF));
  lookup->SearchableCombo->SetColor(TColor(0xA7D6EF));
  return lookup;
}

// A View button is made for a table that the business object hooks know. One made for an earlier
// name stays when the name changes.
void TkvDBLookup::SetTableName(const std::u16string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  // The business objects the user may open are those the list holds.
  if (!Value.empty() && BusinessObjectHooks() != nullptr && BusinessObjectHooks()->Exists(Value))
    SetOnViewButtonClick([this](TObject* s) { ViewButtonClick(s); });
}

void TkvDBLookup::SetOnViewButtonClick(TNotifyEvent Value) {
  // The button is made once; further calls change its handler alone.
  if (ViewButton == nullptr) {
    ViewButton = new TButton(this);
    ViewButton->SetParent(this);
    ViewButton->SetShowHint(SystemSettings()->ApplicationShowHint);
    ViewButton->SetAlign(alLeft);
    ViewButton->SetBounds(0, 0, 40, Height());
    ViewButton->setFocusPolicy(Qt::NoFocus);
    ViewButton->SetCaption(u"View");
  }
  ViewButton->OnClick = std::move(Value);
}

void TkvDBLookup::SetID(int32_t Value) {
  SearchableCombo->SetID(Value);
  // Enabled while a record is chosen (as the combos' View buttons).
  if (ViewButton != nullptr) ViewButton->SetEnabled(Value > 1);
}

int32_t TkvDBLookup::GetID() const { return SearchableCombo->ID(); }

TkvSaveablePanel* TkvDBLookup::GetHolderPanel() {
  // Same order as in the combos: the panel takes the old parent first, then the lookup moves into
  // the panel.
  if (FHolderPanel == nullptr) {
    FHolderPanel = new TkvSaveablePanel(Owner());
    FHolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
    FHolderPanel->SetParent(Parent());
    FHolderPanel->SetCaption(u"");
    FHolderPanel->MainControl = this;
    TPanel::SetParent(FHolderPanel);
    SetAlign(alClient);
  }
  return FHolderPanel;
}

// With a holder panel in place, a new parent applies to the panel, and the lookup moves along
// inside it.
void TkvDBLookup::SetParent(TControl* AParent) {
  if (FHolderPanel != nullptr && AParent != FHolderPanel)
    FHolderPanel->SetParent(AParent);
  else
    TPanel::SetParent(AParent);
}

// Takes ownership: the former settings object is destroyed here and Value together with this
// lookup. The caller must not delete Value, nor pass the object that is already held.
void TkvDBLookup::SetIni(TkvMemIni* Value) { FIni.reset(Value); }

// The section is the table name and the field name run together: table Orders with field ShipID
// gives OrdersShipID. Without a live query behind the data source it is empty, and loading and
// saving then do nothing.
std::u16string TkvDBLookup::SettingsSection() const {
  auto* live = dynamic_cast<TkvLiveQuery*>(SearchableCombo->DataSource() ? SearchableCombo->DataSource()->DataSet() : nullptr);
  return live == nullptr ? u"" : live->TableName() + SearchableCombo->DataField();
}

void TkvDBLookup::LoadSettings() {
  const std::u16string section = SettingsSection();
  if (section.empty()) return;
  // A missing entry counts as not bold. NeedToSave is not touched, since loading is no change made
  // by the user.
  if (FIni->ReadBool(section, u"FontBold", false)) {
    TFont f = SearchableCombo->Font();
    f.Style |= fsBold;
    SearchableCombo->SetFont(f);
  }
}

void TkvDBLookup::SaveSettings() {
  if (!NeedToSave) return;
  // Errors are dropped here, so a failed write costs the font choice and does not disturb the
  // caller.
  try {
    const std::u16string section = SettingsSection();
    if (section.empty()) return;
    FIni->WriteBool(section, u"FontBold", (SearchableCombo->Font().Style & fsBold) != 0);
  } catch (const std::exception&) {
  }
}

void TkvDBLookup::FontBoldClick(TObject*) {
  TFont f = SearchableCombo->Font();
  // Plain drops every other style too.
  f.Style = (f.Style & fsBold) != 0 ? 0 : (f.Style | fsBold);
  SearchableCombo->SetFont(f);
  NeedToSave = true;
}

void TkvDBLookup::ViewButtonClick(TObject*) {
  const int32_t id = GetID();
  if (id <= 0) {
    ::MessageDlg(NoRecordChosenText(SearchableCombo->DataField()), mtInformation, mbOK);
    return;
  }
  // The hooks are asked at the click and not just when the button was made. A table they do not
  // hold gives the security message instead of an open call.
  if (BusinessObjectHooks() != nullptr && BusinessObjectHooks()->Exists(FTableName))
    BusinessObjectHooks()->OpenRecord(FTableName, id);
  else
    ShowTimedMessage(u"You do not have adequate Security-Level");
}

TkvDBDependentLookup::TkvDBDependentLookup(TControl* aOwner, const std::u16string& aTableName,
                                           const std::u16string& aListSQLResourceName,
                                           const std::u16string& aMasterFieldName)
    : TkvDBLookup(aOwner, u"") {
  if (BusinessObjectHooks() != nullptr)
    SearchableCombo->SQLStr = BusinessObjectHooks()->ObjectText(aTableName, u"DisplayScript");
  // The list's SQL depends on the master record and is unknown until the drop-down opens, when
  // LookupPopup fills it in. SQLStr, the display text for one ID, needs no master.
  SearchableCombo->SearchableList->SQLStr.clear();
  DependentSQLStr = ResourceSQL(aListSQLResourceName);
  MasterFieldName = aMasterFieldName;
  SearchableCombo->OnComboPopup = [this] { LookupPopup(); };
}

// Reads the master ID from the same record the lookup is bound to and puts it into
// DependentSQLStr. Going from master 3 to 4 fills the list anew; opening again on 4 keeps the
// rows.
void TkvDBDependentLookup::LookupPopup() {
  TDataSet* data = SearchableCombo->DataSource() ? SearchableCombo->DataSource()->DataSet() : nullptr;
  if (data == nullptr) return;
  const int32_t master = data->FieldByName(MasterFieldName)->AsInteger();
  TkvSearchableList* list = SearchableCombo->SearchableList;
  list->SQLStr = Format(DependentSQLStr, {master});
  if (!list->Filled || master != MasterID) {
    list->Refresh(false);
    // Noted after Refresh, so that a Refresh that throws is tried again at the next opening.
    MasterID = master;
  }
  list->SetVisible(true);
  // Cleared first, because Find does not touch the selection when the new master's list lacks the
  // ID.
  list->SetItemIndex(-1);
  list->Find(SearchableCombo->ID() > 0 ? SearchableCombo->ID() : -1);
  SearchableCombo->PopupWidth = Width();
}

// ---- labels, date-time picker and link-table combo ----

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QTime>

namespace {

TkvRecentRecordsSource& RecentRecords() {
  // Empty until SetRecentRecordsSource is called; PickRecentPopup tests for that and then offers
  // no records.
  static TkvRecentRecordsSource source;
  return source;
}

constexpr TColor kSilver = TColor(0xC0C0C0);
constexpr TColor kWhiteColor = TColor(0xFFFFFF);

}  // namespace

void SetRecentRecordsSource(TkvRecentRecordsSource Source) { RecentRecords() = std::move(Source); }

// ---- TkvIDLabel ----

TkvIDLabel::TkvIDLabel(TComponent* aOwner, const std::u16string& aTableName)
    : TLabel(aOwner), TkvComboDataLink(this), TableName(aTableName) {
  SetAutoSize(false);
  TFont f = Font();
  f.Style |= fsBold;
  SetFont(f);
  // A single border in $00225173.
  setFrameShape(QFrame::Box);
  setLineWidth(1);
  QPalette p = palette();
  // QColor takes red first, while the value above has it last: 0x73, 0x51 and 0x22 are 115, 81 and
  // 34.
  p.setColor(QPalette::WindowText, QColor(115, 81, 34));
  setPalette(p);
  setAlignment(Qt::AlignCenter);
  SetHint(u"ID for the current data record");
  SetShowHint(SystemSettings()->ApplicationShowHint);
  SetColor(kSilver);
  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"Copy \"ID\" to clip-board", [this](TObject* s) { CopyIDClick(s); }, u"", 12, true);
}

TkvIDLabel::~TkvIDLabel() = default;

void TkvIDLabel::DataChange() {
  TField* f = FDataLink->Field();
  if (f == nullptr) {
    SetCaption(u"[no value]");
    return;
  }
  // Read as a floating-point value so that IDs beyond int32_t come through; a double holds whole
  // numbers exactly up to 2^53. A null field counts as 0.
  const int64_t value = f->IsNull() ? 0 : int64_t(f->AsFloat());
  SetCaption(IDLabelText(TableName, f->FieldName(), value));
}

void TkvIDLabel::CopyIDClick(TObject*) {
  if (FDataLink->Field() == nullptr) return;
  // Copies the text of the field and not the caption, which is put together from table, field and
  // value.
  QGuiApplication::clipboard()->setText(ToQString(FDataLink->Field()->AsString()));
}

void TkvIDLabel::contextMenuEvent(QContextMenuEvent* E) {
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
  E->accept();
}

// ---- TkvROLULabel ----

TkvROLULabel::TkvROLULabel(TControl* aOwner, const std::u16string& aResStr)
    : TEdit(aOwner), TkvComboDataLink(this) {
  if (aOwner != nullptr) SetParent(aOwner);
  // aResStr comes in three forms: the fixed name AuthorLU, the SQL itself, known by an upper-case
  // ELECT in it, or the name of a resource. Whichever it is, the SQL needs a place for the ID that
  // SetID fills in.
  if (aResStr == u"AuthorLU")
    SQLStr = AuthorLookupSQL();
  else if (aResStr.find(u"ELECT") != std::u16string::npos)
    SQLStr = aResStr;
  else
    SQLStr = ResourceSQL(aResStr);
  setReadOnly(true);
  SetColor(kSilver);
}

TkvROLULabel::~TkvROLULabel() = default;

TkvROLULabel* TkvROLULabel::GetAuthorLookup(TControl* AOwner, const std::u16string& aDataField,
                                            TDataSource* aDatasource) {
  auto* label = new TkvROLULabel(AOwner, u"AuthorLU");
  label->SetDataField(aDataField);
  label->SetDataSource(aDatasource);
  label->SetColor(TColor(0x808080));
  return label;
}

void TkvROLULabel::DataChange() {
  TField* f = FDataLink->Field();
  // Null, 0 and negative values go on as -1. SetID still does nothing while the database is not
  // connected, so the former text then stays.
  if (f != nullptr && !f->IsNull() && f->AsInteger() > 0 && DBConnected)
    SetID(f->AsInteger());
  else
    SetID(-1);
}

void TkvROLULabel::SetID(int32_t Value) {
  // A 0 is ignored, and so is every ID without a connection; text and FID keep their old values.
  // An ID of -1 is not ignored: it runs the query, and a result without rows empties the text.
  if (Value == FID || Value == 0 || !DBConnected) return;
  TkvQuery* q = DBExecQ();
  q->RefreshData(Format(SQLStr, {Value}));
  SetText(q->Active() && !q->Eof() ? q->Fields(0)->AsString() : u"");
  q->CloseUnprepare();
  FID = Value;
}

// ---- TkvLinkTableCombo ----

TkvLinkTableCombo::TkvLinkTableCombo(TControl* aOwner, bool aAddViewButton, const std::u16string& aTableFieldName,
                                     const std::u16string& aIDFieldName)
    : TEdit(aOwner), TkvComboDataLink(this) {
  if (aOwner != nullptr) TEdit::SetParent(aOwner);
  SetBounds(Left(), Top(), 220, 26);
  setReadOnly(true);
  if (aAddViewButton) AddViewPickButton();
  SetDataField(aIDFieldName);
  // The table name and the ID come from two different fields of the record; the data link follows
  // the ID field, and DataChange looks the other one up by this name.
  TableFieldName = aTableFieldName;
  SetColor(TColor(0xADD0DC));
}

TkvLinkTableCombo::~TkvLinkTableCombo() = default;

void TkvLinkTableCombo::SetDataSource(TDataSource* Value) {
  TkvComboDataLink::SetDataSource(Value);
  // Called directly, so that a source set to null empties the text as well.
  DataChange();
}

TkvSaveablePanel* TkvLinkTableCombo::HolderPanel() {
  // Made on first use. The edit moves into the panel last, because the panel needs its old parent
  // and bounds.
  if (FHolderPanel == nullptr) {
    FHolderPanel = new TkvSaveablePanel(Owner());
    FHolderPanel->SetBounds(Left(), Top(), Width(), Height() + 2);
    FHolderPanel->SetParent(Parent());
    FHolderPanel->SetCaption(u"");
    FHolderPanel->MainControl = this;
    TEdit::SetParent(FHolderPanel);
    SetAlign(alClient);
  }
  return FHolderPanel;
}

void TkvLinkTableCombo::SetParent(TControl* AParent) {
  if (FHolderPanel != nullptr && AParent != FHolderPanel)
    FHolderPanel->SetParent(AParent);
  else
    TEdit::SetParent(AParent);
}

void TkvLinkTableCombo::AddViewPickButton() {
  TkvSaveablePanel* holder = HolderPanel();
  // Builds one button of the pair. The two share size and settings and differ in caption, side and
  // handler. They take no focus, so a click does not move it away from the control that has it.
  auto make = [&](const char16_t* aCaption, TAlign aAlign, TNotifyEvent aClick) {
    auto* b = new TButton(this);
    b->SetParent(holder);
    b->SetCaption(aCaption);
    b->SetBounds(0, 0, 40, Height());
    b->SetAlign(aAlign);
    b->setFlat(true);
    b->setFocusPolicy(Qt::NoFocus);
    b->SetShowHint(SystemSettings()->ApplicationShowHint);
    b->OnClick = std::move(aClick);
    return b;
  };
  ViewButton = make(u"View", alLeft, [this](TObject* s) { ViewButtonClick(s); });
  PickButton = make(u"Pick", alRight, [this](TObject* s) { PickButtonClick(s); });
}

// Gives 0 for a missing field and for null, which is below the 2 that DataChange asks for before
// it runs a query.
int32_t TkvLinkTableCombo::LinkedID() const {
  TField* f = FDataLink->Field();
  return f == nullptr || f->IsNull() ? 0 : f->AsInteger();
}

// Shows what the record is linked to. The DisplayScript of the linked table, given the ID, yields
// a name: table Orders with a first column of A17 shows as "Orders: A17". An ID below 2 leaves the
// text empty, and a table without a script gets a substitute text.
void TkvLinkTableCombo::DataChange() {
  std::u16string text;
  TDataSet* data = FDataLink->DataSet();
  TField* tableField = data != nullptr ? data->FindField(TableFieldName) : nullptr;
  const std::u16string table = tableField != nullptr ? tableField->AsString() : u"";
  if (data != nullptr && !table.empty() && DBConnected) {
    LinkTableSQLStr = BusinessObjectHooks() != nullptr ? BusinessObjectHooks()->ObjectText(table, u"DisplayScript") : u"";
    if (!LinkTableSQLStr.empty()) {
      const int32_t id = LinkedID();
      if (id >= 2) {
        TkvQuery* q = DBExecQ();
        q->RefreshData(Format(LinkTableSQLStr, {id}));
        if (q->Active() && !q->Eof()) text = table + u": " + q->Fields(0)->AsString();
        q->CloseUnprepare();
      }
    } else {
      text = LinkTableNoDisplayText(table, FDataLink->Field() != nullptr ? FDataLink->Field()->AsString() : u"");
    }
  }
  SetText(text);
  // An empty text means that there is no link to follow. The button exists only if it was asked
  // for in the constructor.
  if (ViewButton != nullptr) ViewButton->SetEnabled(!text.empty());
}

void TkvLinkTableCombo::ViewButtonClick(TObject*) {
  TDataSet* data = FDataLink->DataSet();
  TField* tableField = data != nullptr ? data->FindField(TableFieldName) : nullptr;
  const std::u16string table = tableField != nullptr ? tableField->AsString() : u"";
  const int32_t id = LinkedID();
  try {
    // An unknown table is thrown into the handler below, so that it ends in the same message as an
    // OpenRecord that fails.
    if (BusinessObjectHooks() == nullptr || !BusinessObjectHooks()->Exists(table))
      throw Exception(u"no business object for " + table);
    BusinessObjectHooks()->OpenRecord(table, id);
  } catch (const std::exception&) {
    ShowTimedMessage(LinkTableViewFailedText(table, id));
  }
}

// The menu is made once, but its entries are rebuilt at each click, since the recent records
// change. PickRecentPopup is also the menu's OnPopup; it empties the menu first, so a second run
// replaces the entries instead of doubling them.
void TkvLinkTableCombo::PickButtonClick(TObject*) {
  if (pmPickRecent == nullptr) {
    pmPickRecent = new TkvPopupMenu(this);
    pmPickRecent->OnPopup = [this](TObject*) { PickRecentPopup(); };
  }
  PickRecentPopup();
  const QPoint at = QCursor::pos();
  pmPickRecent->Popup(at.x(), at.y());
}

void TkvLinkTableCombo::PickRecentPopup() {
  if (pmPickRecent == nullptr) {
    pmPickRecent = new TkvPopupMenu(this);
    pmPickRecent->OnPopup = [this](TObject*) { PickRecentPopup(); };
  }
  while (pmPickRecent->Items()->Count() > 0) delete pmPickRecent->Items()->Items(0);
  // A heading without a handler. The loop above counts on a deleted item taking itself out of the
  // menu; it would not end otherwise.
  pmPickRecent->AddItem(u"Relink This Record to", nullptr, u"", -1, false);
  TDataSet* data = FDataLink->DataSet();
  TField* idField = data != nullptr ? data->FindField(u"ID") : nullptr;
  const int32_t current = idField != nullptr && !idField->IsNull() ? idField->AsInteger() : 0;
  const std::vector<TkvRecentRecord> recent = RecentRecords() ? RecentRecords()() : std::vector<TkvRecentRecord>{};
  // Walks the source from its end, so the record listed last stands at the top of the menu.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (it->ID == current) continue;
    auto* item = new TLinkTableMenuItem(pmPickRecent);
    item->SetCaption(it->Caption);
    // The item carries its target, because RelinkClick gets nothing but the Sender to work from.
    item->ID = it->ID;
    item->LinkTable = it->LinkTable;
    item->ImageIndex = it->ImageIndex;
    item->OnClick = [this](TObject* s) { RelinkClick(s); };
    pmPickRecent->Items()->Add(item);
  }
}

// Needs one of the menu's own items and a live query; with anything else it does nothing. Table
// and ID are written within one edit, since either of them alone would point to a wrong record.
void TkvLinkTableCombo::RelinkClick(TObject* Sender) {
  auto* item = dynamic_cast<TLinkTableMenuItem*>(Sender);
  auto* live = dynamic_cast<TkvLiveQuery*>(FDataLink->DataSet());
  if (item == nullptr || live == nullptr) return;
  live->StartEditing();
  live->FieldByName(u"LinkTable")->SetAsString(item->LinkTable);
  live->FieldByName(u"LinkID")->SetAsInteger(item->ID);
  live->StopEditing();
}

// ---- TkvDateTimePicker ----

TkvDateTimePicker::TkvDateTimePicker(TControl* aOwner)
    : TPanel(aOwner), TkvComboDataLink(this), FIni(std::make_unique<TkvMemIni>()) {
  if (aOwner != nullptr) TPanel::SetParent(aOwner);
  SetBounds(Left(), Top(), 172, 23);
  SetBevelOuter(bvLowered);
  SetCaption(u"");
  SetAnchors(akLeft | akTop | akRight | akBottom);
  SetConstraints({130, 23, 0, 0});
  // The time part: hours and minutes.
  TimePick = new TDateEdit(this);
  TimePick->SetKind(dekTime);
  TimePick->setDisplayFormat(QStringLiteral("HH:mm"));
  TimePick->resize(70, 23);
  TimePick->SetParent(this);
  TimePick->SetConstraints({66, 23, 0, 0});
  TimePick->SetBounds(122, 0, 70, 23);
  // The time part keeps its width at the right edge, and the date part, aligned to the client
  // area, takes what is left when the panel is resized.
  TimePick->SetAlign(alRight);
  DatePick = new TDateEdit(this);
  DatePick->SetParent(this);
  DatePick->SetConstraints({86, 23, 0, 0});
  DatePick->SetBounds(0, 0, 120, 23);
  DatePick->SetAlign(alClient);
  PopupMenu = new TkvPopupMenu(this);
  PopupMenu->AddItem(u"Set Font Bold", [this](TObject* s) { FontBoldClick(s); }, u"", 180, true);
  PopupMenu->AddSpacer();
  PopupMenu->AddItem(u"Set Emphasis Colour Pink", [this](TObject*) { EmphasisClick(TColor(kEmphasisPink)); }, u"", 148, true);
  PopupMenu->AddItem(u"Set Emphasis Colour Green", [this](TObject*) { EmphasisClick(TColor(kEmphasisGreen)); }, u"", 148,
                     true);
  // Both parts report to one handler, because the field holds a single value made from the two.
  DatePick->OnChange = [this](TObject*) { PartChanged(); };
  TimePick->OnChange = [this](TObject*) { PartChanged(); };
  // Runs after the parts are made, since SetColor passes the colour on to them. It skips them as
  // long as DatePick is null.
  SetColor(kWhiteColor);
}

TkvDateTimePicker::TkvDateTimePicker(TControl* aOwner, TDataSource* aDatasource, const std::u16string& aDataField)
    : TkvDateTimePicker(aOwner) {
  SetDataField(aDataField);
  SetDataSource(aDatasource);
}

TkvDateTimePicker::~TkvDateTimePicker() = default;

// The date part speaks for the whole control; EmphasisClick and SaveSettings read the colour
// through this.
TColor TkvDateTimePicker::Color() const { return DatePick->Color(); }

void TkvDateTimePicker::SetColor(TColor Value) {
  TPanel::SetColor(Value);
  if (DatePick == nullptr) return;
  for (TControl* part : {static_cast<TControl*>(DatePick), static_cast<TControl*>(TimePick)}) {
    part->SetColor(Value);
    QPalette p = part->Widget()->palette();
    // Base is the palette role Qt uses for the background of text entry widgets, so the colour
    // shows behind the digits.
    p.setColor(QPalette::Base, ToQColor(Value));
    part->Widget()->setPalette(p);
  }
}

void TkvDateTimePicker::DataChange() {
  TField* f = FDataLink->Field();
  if (f == nullptr) return;
  // Setting the two parts can fire their OnChange. PartChanged returns while FShowing is set, or
  // showing a record would put it into edit and write it back.
  FShowing = true;
  const double value = f->IsNull() ? 0 : f->AsDateTime();
  // The value counts days, with the time as a fraction: 45000.75 splits into day 45000 and 0.75 of
  // a day, which is 18:00. A null field shows as value 0.
  DatePick->SetDate(std::floor(value));
  TimePick->SetDateTime(value - std::floor(value));
  FShowing = false;
}

// Joins the parts into one value for the field: day 45000 at 06:00 gives 45000.25. Nothing is
// written while a record is being shown, without a field, when read-only, or when the edit is
// refused.
void TkvDateTimePicker::PartChanged() {
  TField* f = FDataLink->Field();
  if (FShowing || f == nullptr || FReadOnly) return;
  // Taken before the record goes into edit: the edit shows the stored
  // value again in both parts.
  const double value = std::floor(DatePick->Date()) + TimePick->DateTime();
  if (!FDataLink->Edit()) return;
  f->SetAsDateTime(value);
}

void TkvDateTimePicker::SetReadOnly(bool Value) {
  FReadOnly = Value;
  SetWidth(145);
  DatePick->setReadOnly(Value);
  TimePick->setReadOnly(Value);
  SetColor(kSilver);
  DatePick->SetConstraints({84, 23, 0, 0});
  DatePick->SetWidth(90);
  // 55 wide at the right edge (145 - 55 = 90).
  TimePick->SetConstraints({55, 23, 0, 0});
  TimePick->SetBounds(90, 0, 55, TimePick->Height());
}

void TkvDateTimePicker::FontBoldClick(TObject*) {
  TFont f = Font();
  // Flips the bold bit and leaves the other styles alone. The panel's font is the one that is read
  // and saved, so both parts are given the same font along with it.
  f.Style ^= fsBold;
  SetFont(f);
  DatePick->SetFont(f);
  TimePick->SetFont(f);
  NeedToSave = true;
}

// Choosing the colour that is already shown goes back to white, so one menu entry both sets and
// removes it.
void TkvDateTimePicker::EmphasisClick(TColor aColor) {
  SetColor(Color() == aColor ? kWhiteColor : aColor);
  NeedToSave = true;
}

// Takes ownership of Value and destroys the former settings object, so the caller must not delete
// Value.
void TkvDateTimePicker::SetIni(TkvMemIni* Value) { FIni.reset(Value); }

// Table name and field name together name the section. An empty result, without a live query,
// makes loading and saving return early.
std::u16string TkvDateTimePicker::SettingsSection() const {
  auto* live = dynamic_cast<TkvLiveQuery*>(FDataLink->DataSet());
  return live == nullptr ? u"" : live->TableName() + DataField();
}

void TkvDateTimePicker::LoadSettings() {
  const std::u16string section = SettingsSection();
  if (section.empty()) return;
  // 16777215 is 0xFFFFFF, the white of kWhiteColor, used when nothing is stored for this field.
  SetColor(TColor(FIni->ReadInteger(section, u"Color", 16777215)));
  // FontBoldClick toggles, so it is called just when the stored state differs from the present
  // one. It also marks the settings as changed, which is taken back because loading is no change
  // by the user.
  if (FIni->ReadBool(section, u"FontBold", false) != ((Font().Style & fsBold) != 0)) {
    FontBoldClick(nullptr);
    NeedToSave = false;
  }
}

void TkvDateTimePicker::SaveSettings() {
  // A failed write is dropped without a message; the colour and the font are then simply not kept.
  try {
    const std::u16string section = SettingsSection();
    if (section.empty()) return;
    FIni->WriteInteger(section, u"Color", int32_t(Color()));
    FIni->WriteBool(section, u"FontBold", (Font().Style & fsBold) != 0);
  } catch (const std::exception&) {
  }
}

void TkvDateTimePicker::contextMenuEvent(QContextMenuEvent* E) {
  PopupMenu->Popup(E->globalPos().x(), E->globalPos().y());
  E->accept();
}
