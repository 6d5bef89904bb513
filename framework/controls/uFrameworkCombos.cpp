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
  TCursor Before = Screen()->Cursor();
  THourGlass() { Screen()->SetCursor(crHourGlass); }
  ~THourGlass() { Screen()->SetCursor(Before); }
};

bool IsWholeNumber(const std::u16string& Text, int32_t& Value) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] == u' ') ++b;
  while (e > b && Text[e - 1] == u' ') --e;
  const std::u16string t = Text.substr(b, e - b);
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

std::u16string SearchUpper(const std::u16string& Text) {
  std::u16string s = Text;
  for (char16_t& c : s)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return s;
}

bool SearchTextMatches(const std::u16string& SearchText, const std::u16string& Name) {
  return SearchText.empty() || SearchUpper(Name).find(SearchUpper(SearchText)) != std::u16string::npos;
}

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

void TkvSearchState::RestartTimer() {
  FRestartedAt = WaitClock()->NowMs();
  ListTimer->SetEnabled(false);
  ListTimer->SetEnabled(true);
}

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
  if (!ListTimer->Enabled()) return;
  if (WaitClock()->NowMs() - FRestartedAt < FDelay) return;
  ListTimer->SetEnabled(false);
  if (IDStore != nullptr) FillItems();
}

void TkvSearchState::FillFrom(TListBox* ListBox) {
  THourGlass hourGlass;
  ListBox->BeginUpdate();
  ListBox->Clear();
  int32_t taken = 0;
  const int32_t rows = IDStore == nullptr ? 0 : IDStore->Count();
  for (int32_t i = 0; i < rows; ++i) {
    const std::u16string name = IDStore->Strings(i);
    if (!SearchTextMatches(SearchText, name)) continue;
    ListBox->Add(name, IDStore->GetID(i));
    ++taken;
  }
  ListBox->EndUpdate();
  ++FillCount;
  if (!SearchText.empty()) {
    if (rows > 0) SearchLabel->SetCaption(u"searching on: " + SearchUpper(SearchText) + u", " + CountText(taken) + u" records.");
  } else {
    SearchLabel->SetCaption(u"type any key to start search, " + CountText(rows) + u" records.");
  }
}

// ---- TkvSearchableList ----

TkvSearchableList::TkvSearchableList(TControl* aOwnerControl, const std::u16string& aSQLStr)
    : TListBox(aOwnerControl), TkvSearchState(aOwnerControl, 150, this) {
  if (dynamic_cast<TPanel*>(aOwnerControl) != nullptr || dynamic_cast<TForm*>(aOwnerControl) != nullptr)
    HolderControl = aOwnerControl;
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
  SQLStr = aSQLStr;
}

void TkvSearchableList::Refresh(bool aNewData) {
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

bool TkvSearchableList::ListNotSearched() const { return IDStore != nullptr && Count() == IDStore->Count(); }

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
  QObject::connect(model(), &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex&, int first, int last) {
    for (int r = first; r <= last; ++r)
      if (QListWidgetItem* i = item(r)) i->setFlags(i->flags() & ~Qt::ItemIsUserCheckable);
  });
  QObject::connect(this, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) {
    const int32_t i = row(item);
    DispatchEvent(this, [&] {
      if (!FMultiSelect && !Checked(i)) UncheckAll();
      SetChecked(i, !Checked(i));
    });
  });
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
  if (SQLStr.empty()) return;
  THourGlass hourGlass;
  IDStore = ListStore()->ReturnStore(SQLStr, aNeedsNewData);
  FillItems();
  Filled = true;
}

void TkvSearchableCheckList::FillItems() { FillFrom(this); }

void TkvSearchableCheckList::Add(const std::u16string& aName, int32_t aID) { TCheckListBox::Add(aName, aID); }

void TkvSearchableCheckList::Find(int32_t aID) {
  for (int32_t i = 0; i < Count(); ++i)
    if (IDs(i) == aID) {
      SetItemIndex(i);
      return;
    }
}

void TkvSearchableCheckList::CheckAnItem(const std::u16string& Value) {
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

std::u16string TkvSearchableCheckList::SelectedIDs() const {
  if (ItemIndex() < 0) return u"";
  std::u16string s;
  for (int32_t i = 0; i < Count(); ++i)
    if (Checked(i)) s += (s.empty() ? u"" : u", ") + CountText(IDs(i));
  return s;
}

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
  if (ItemIndex() < 0) return r;
  for (int32_t i = 0; i < Count(); ++i)
    if (Checked(i)) r.push_back(IDs(i));
  return r;
}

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
  if (IsSearchCharacter(Key, false)) {
    SearchText += Key;
    RestartTimer();
    Key = 0;
  } else if (Key == u' ') {
    // One choice: the check moves to the current entry.
    if (!FMultiSelect) UncheckAll();
    if (ItemIndex() >= 0) SetChecked(ItemIndex(), !Checked(ItemIndex()));
    Key = 0;
  } else if (Key == u'\b' || Key == 27) {
    RestartTimer();
    Key = 0;
  }
}
