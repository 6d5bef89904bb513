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
constexpr TColor kStatusComboColor = TColor(0xDFDBB5);
constexpr TColor kTypesComboColor = TColor(0xB6DCC5);
constexpr TColor kReadOnlyDayColor = TColor(0x5A7692);
constexpr int32_t kComboDropDownRows = 15;
constexpr int32_t kViewButtonWidth = 40;

const char16_t* const kDayNames[] = {u"Monday", u"Tuesday", u"Wednesday", u"Thursday",
                                     u"Friday", u"Saturday", u"Sunday"};

// A copy of a store's entries (with and without IDs).
std::unique_ptr<TkvIDStore> CopyOf(const TkvIDStore* aStore) {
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
  TkvBaseComboBox::CreateGUI();
  Items().Add(u"   ");
  FEntryIDs.assign(1, {-1, false});
  OnKeyDown = [this](TObject* Sender, uint16_t& Key, TShiftState Shift) { ComboKeyDown(Sender, Key, Shift); };
}

TkvBaseComboBox::~TkvBaseComboBox() = default;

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

void TkvBaseComboBox::ComboKeyDown(TObject*, uint16_t& Key, TShiftState) {
  if (Key != VK_RETURN) return;
  Key = 0;
  if (view()->isVisible())
    CloseUp();
  else
    DropDown();
}

void TkvBaseComboBox::ComboDblClick() { DropDown(); }

void TkvBaseComboBox::ListPopup() { view()->setMinimumWidth(Width()); }

void TkvBaseComboBox::DropDown() { showPopup(); }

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
  if (OnInitPopup) DispatchEvent(this, [this] { OnInitPopup(this); });
  ListPopup();
  QComboBox::showPopup();
}

void TkvBaseComboBox::hidePopup() {
  QComboBox::hidePopup();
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
  if (Color() == clDefault) return;
  // The edit part of the box shows the colour.
  QPalette p = palette();
  p.setColor(QPalette::Button, ToQColor(Color()));
  p.setColor(QPalette::Base, ToQColor(Color()));
  setPalette(p);
}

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
  if (ViewButton == nullptr) {
    ViewButton = new TButton(this);
    ViewButton->SetParent(panel);
    ViewButton->SetHint(SystemSettings()->ApplicationShowHint ? u"View" : u"");
    ViewButton->SetCaption(u"View");
    ViewButton->SetBounds(0, 0, kViewButtonWidth, Height());
    ViewButton->SetAlign(alLeft);
  }
  ViewButton->OnClick = std::move(Value);
  ViewButton->setFocusPolicy(Qt::NoFocus);
  panel->SetWidth(panel->Width() + ViewButton->Width() + 2);
}

void TkvBaseComboBox::SetParent(TControl* AParent) {
  if (FHolderPanel != nullptr && AParent != FHolderPanel)
    FHolderPanel->SetParent(AParent);
  else
    TControl::SetParent(AParent);
}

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

int32_t TkvBaseComboBox::EntryID(int32_t aIndex) const {
  return aIndex >= 0 && size_t(aIndex) < FEntryIDs.size() ? FEntryIDs[size_t(aIndex)].ID : -1;
}

bool TkvBaseComboBox::EntryHasID(int32_t aIndex) const {
  return aIndex >= 0 && size_t(aIndex) < FEntryIDs.size() && FEntryIDs[size_t(aIndex)].HasID;
}

// ---- TkvBaseDBCombo ----

TkvBaseDBCombo::TkvBaseDBCombo(TControl* aOwner)
    : TkvBaseComboBox(aOwner), FDataLink(std::make_unique<TFieldDataLink>()) {
  OnInitPopup = [this](TObject*) { ComboInitPopup(); };
  OnCloseUp = [this](TObject*) { ComboCloseUp(); };
  FDataLink->Control = this;
  FDataLink->OnDataChange = [this](TObject*) { DataChange(); };
  FDataLink->OnUpdateData = [this](TObject*) { UpdateData(); };
}

TkvBaseDBCombo::~TkvBaseDBCombo() {
  FDataLink->Control = nullptr;
  FDataLink->OnDataChange = nullptr;
  FDataLink->OnUpdateData = nullptr;
  FDataLink->SetDataSource(nullptr);
}

const std::u16string& TkvBaseDBCombo::DataField() const { return FDataLink->FieldName(); }

void TkvBaseDBCombo::SetDataField(const std::u16string& Value) { FDataLink->SetFieldName(Value); }

TDataSource* TkvBaseDBCombo::DataSource() const { return FDataLink->DataSource(); }

void TkvBaseDBCombo::SetDataSource(TDataSource* Value) { FDataLink->SetDataSource(Value); }

void TkvBaseDBCombo::SetID(int32_t Value) { FID = Value; }

void TkvBaseDBCombo::ComboInitPopup() {
  OldID = FID;
  FDataLink->Edit();
}

void TkvBaseDBCombo::ComboCloseUp() {
  DataModified = FID != OldID;
  if (!DataModified) return;
  try {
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
    if (f == nullptr || f->IsNull() || f->AsInteger() < 1)
      SetID(-1);
    else if (!DataModified)
      SetID(f->AsInteger());
  }
  if (ViewButton != nullptr) ViewButton->SetEnabled(FID > 1);
}

void TkvBaseDBCombo::UpdateData() {
  TField* f = FDataLink->Field();
  if (f == nullptr) return;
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
  const bool newData = Sender != nullptr || NeedsRefresh;
  NeedsRefresh = false;
  SetEntries(ListStore()->ReturnStore(FSQLStr, newData));
}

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

void TkvComboBox::SetID(int32_t Value) {
  for (int32_t i = 0; i < Items().Count(); ++i)
    if (EntryHasID(i) && EntryID(i) == Value) SetItemIndex(i);
  FID = Value;
}

void TkvComboBox::SetTableName(const std::u16string& Value) {
  if (Value == FTableName) return;
  FTableName = Value;
  SetOnViewButtonClick([this](TObject* Sender) { ViewButtonClick(Sender); });
}

void TkvComboBox::ViewButtonClick(TObject*) {
  const int32_t id = GetID();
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
  if (PopupMenu == nullptr) {
    PopupMenu = new TkvPopupMenu(this);
    PopupMenu->AddItem(u"Refresh", [this](TObject* Sender) { RefreshClick(Sender); },
                       u"Refresh the \"Status Items\" list", 48, true);
  }
}

void TkvStatusCombo::SetValueList(const TkvIDStore* Value) {
  FValueList = CopyOf(Value);
  SetEntries(FValueList.get());
}

void TkvStatusCombo::SetLinkTable(const std::u16string& Value) {
  FLinkTable = Value;
  SetValueList(StatusListForTable(FLinkTable));
}

void TkvStatusCombo::RefreshClick(TObject*) { StatusQuery()->Refresh(); }

void TkvStatusCombo::ComboInitPopup() {
  TkvBaseDBCombo::ComboInitPopup();
  SetValueList(StatusListForTable(FLinkTable));
  // The fresh entries show the ID that was shown.
  SetText(StatusQuery()->NameByID(FID));
}

void TkvStatusCombo::ComboCloseUp() {
  if (ItemIndex() >= 0) SetID(StatusIDByName(Items().Get(ItemIndex())));
  TkvBaseDBCombo::ComboCloseUp();
}

void TkvStatusCombo::SetID(int32_t Value) {
  FID = Value;
  TkvStatusQ* q = StatusQuery();
  q->SetLinkTable(FLinkTable);
  TkvStatusItem* item = q->LocateID(Value);
  SetText(q->NameByID(Value));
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

void TkvTypesCombo::SetLinkField(const std::u16string& Value) {
  FLinkField = Value;
  SetValueList(TypesListForTable(FLinkTable, FLinkField));
}

void TkvTypesCombo::RefreshClick(TObject*) { TypesQuery()->Refresh(); }

void TkvTypesCombo::ComboInitPopup() {
  TkvBaseDBCombo::ComboInitPopup();
  SetValueList(TypesListForTable(FLinkTable, FLinkField));
  SetText(TypeNameByID(FID));
}

void TkvTypesCombo::ComboCloseUp() {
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
  TkvIDStore days(u"");
  days.Add(u" ");
  for (const char16_t* day : kDayNames) days.Add(day);
  SetEntries(&days);
}

int32_t TkvDOWCombo::DayNumber(const std::u16string& aDay) {
  for (int32_t i = 0; i < 7; ++i)
    if (aDay == kDayNames[i]) return i + 1;
  return -1;
}

std::u16string TkvDOWCombo::DayName(int32_t aNumber) {
  return aNumber >= 1 && aNumber <= 7 ? std::u16string(kDayNames[aNumber - 1]) : std::u16string(u" ");
}

void TkvDOWCombo::ComboCloseUp() {
  if (ItemIndex() >= 0 && !FReadOnly) SetID(DayNumber(Items().Get(ItemIndex())));
  TkvBaseDBCombo::ComboCloseUp();
}

void TkvDOWCombo::SetDataField(const std::u16string& Value) {
  TkvBaseDBCombo::SetDataField(Value);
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
