// The business objects' grids (see uBOGrids.h).
#include "framework/layouts/uBOGrids.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cmath>

#include "framework/business/uBusinessActions.h"
#include "framework/business/uEntities.h"
#include "framework/business/uFrameworkFunctions.h"
#include "framework/controls/uContentViews.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/data/uDB.h"
#include "framework/data/uLinkTableQueries.h"
#include "framework/data/uSystemDB.h"
#include "framework/forms/uForms.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbguiapp.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// Lets the user pick a stored search, fill in its parameters and load the matching rows into a
// grid, and also shows detail rows for one master ID. The drop-down edit lists a table's searches
// and hosts a panel that turns the macros in the chosen search's SQL text into input controls. The
// Search button expands those macros from the controls and hands the WHERE text to OnSearchDone,
// which the view grid connects to LoadGrid. LoadGrid puts that text into the table's view script
// and runs it. The table name must be set first, since that call fetches the script and creates
// the drop-down. The child grid works alone: it needs its SQL before an ID is given.
constexpr TColor kStatusColor = TColor(0xDFDBB5);  // RGB(181,219,223)
constexpr TColor kTypesColor = TColor(0xB6DCC5);   // RGB(197,220,182)
constexpr TColor kWhite = TColor(0xFFFFFF);
// Height of the strip that holds the two buttons. The search controls start directly below it, so
// SetPanelHeight and PlaceControls must both count from this value.
constexpr int32_t kButtonsHeight = 32;
constexpr int32_t kControlLeft = 6;

// The panel's input controls as the expansion reads them.
class TPanelAnswers : public TkvMacroAnswers {
 public:
  // Keeps a reference to the panel, so this object must not outlive it. ExpandSearchMacros makes
  // it as a local for one expansion.
  explicit TPanelAnswers(const TkvGridSearchesPanel& aPanel) : FPanel(aPanel) {}
  // Without a picker of the wanted kind the date is today at midnight, because floor drops the
  // time of day. Without a database engine there is no SQL date format to use and the text is
  // empty.
  std::u16string DateText(bool aMaximum) override {
    TDateEdit* picker = aMaximum ? FPanel.MaxDatePicker : FPanel.MinDatePicker;
    const double date = picker != nullptr ? picker->Date() : std::floor(LocalNow());
    if (DBObject()->Engine() != nullptr) return DBObject()->Engine()->DateToSQLStr(date);
    return u"";
  }
  // The name alone is not enough: the control's Tag must also hold the macro kind that MakeControl
  // stored there. On false aText is left as it was.
  bool PromptText(TkvMacroKind aKind, const std::u16string& aName, std::u16string& aText) override {
    TControl* c = FPanel.SearchControl(aName);
    if (c == nullptr || int32_t(c->Tag) != int32_t(aKind)) return false;
    if (auto* combo = dynamic_cast<TkvSearchableTextCombo*>(c)) {
      aText = combo->Text();
      return true;
    }
    auto* edit = dynamic_cast<TEdit*>(c);
    if (edit == nullptr) return false;
    aText = edit->Text();
    return true;
  }
  bool PromptBool(const std::u16string&, bool&) override { return false; }
  // Unlike PromptText this does not compare the Tag; any TkvComboBox of that name answers, with
  // the ID of its chosen row and the text shown.
  bool LookupChoice(const std::u16string& aName, int32_t& aID, std::u16string& aShown) override {
    auto* combo = dynamic_cast<TkvComboBox*>(FPanel.SearchControl(aName));
    if (combo == nullptr) return false;
    aID = combo->GetID();
    aShown = combo->Text();
    return true;
  }
  int32_t CurrentUserID() override { return DBObject()->AuthorID(); }

 private:
  const TkvGridSearchesPanel& FPanel;
};

}  // namespace

// Returns a reference to the static value, so a caller can shorten or lengthen the pause LoadGrid
// makes after an empty result.
int32_t& ViewGridEmptyPauseMs() {
  static int32_t pause = 2000;
  return pause;
}

// ---- The search panel -----------------------------------------------------------------------------------

TkvGridSearchesPanel::TkvGridSearchesPanel(TComponent* aOwner) : TPanel(aOwner) {
  // The owner may be a component without a surface; then the panel has an owner but no parent
  // until one is set.
  if (auto* parent = dynamic_cast<TControl*>(aOwner)) SetParent(parent);
  SetVisible(false);
  SetBevelOuter(bvNone);
  SetCaption(u"");
  SetBounds(0, 0, 328, 200);
  LayoutControl = new TPanel(this);
  LayoutControl->SetParent(this);
  LayoutControl->SetBevelOuter(bvNone);
  LayoutControl->SetCaption(u"");
  LayoutControl->SetAlign(alClient);
  SearchFieldsHolder = new TPanel(this);
  SearchFieldsHolder->SetName(u"SearchFieldsHolder");
  SearchFieldsHolder->SetParent(LayoutControl);
  SearchFieldsHolder->SetBevelOuter(bvNone);
  SearchFieldsHolder->SetCaption(u"");
  SearchFieldsHolder->SetAlign(alBottom);
  SearchFieldsHolder->SetHeight(kButtonsHeight);
  SearchListHolder = new TPanel(this);
  SearchListHolder->SetName(u"SearchListHolder");
  SearchListHolder->SetParent(LayoutControl);
  SearchListHolder->SetBevelOuter(bvNone);
  SearchListHolder->SetCaption(u"");
  SearchListHolder->SetAlign(alClient);
  SearchCheckList = new TCheckListBox(this);
  SearchCheckList->SetName(u"SearchCheckList");
  SearchCheckList->SetParent(SearchListHolder);
  SearchCheckList->SetAlign(alClient);
  SearchCheckList->setFrameShape(QFrame::NoFrame);
  SearchCheckList->setUniformItemSizes(true);
  // Lines 17 pixels high.
  SearchCheckList->SetItemHeight(17);
  // A click leaves only the clicked line ticked and builds its controls.
  QObject::connect(SearchCheckList, &QAbstractItemView::clicked, SearchCheckList, [this](const QModelIndex& Index) {
    DispatchEvent(this, [&] { SelectLine(Index.row()); });
  });
  SearchButton = new TButton(this);
  SearchButton->SetName(u"SearchButton");
  SearchButton->SetParent(SearchFieldsHolder);
  SearchButton->SetCaption(kSearchButtonCaption);
  SearchButton->SetEnabled(false);
  SearchButton->OnClick = [this](TObject* s) { SearchClick(s); };
  ClearSearchButton = new TButton(this);
  ClearSearchButton->SetName(u"ClearSearchButton");
  ClearSearchButton->SetParent(SearchFieldsHolder);
  ClearSearchButton->SetCaption(kClearSearchButtonCaption);
  ClearSearchButton->SetEnabled(false);
  ClearSearchButton->OnClick = [this](TObject* s) { ClearSearchClick(s); };
  SearchButton->SetBounds(kControlLeft, 4, 100, 24);
  ClearSearchButton->SetBounds(kControlLeft + 106, 4, 100, 24);
}

TkvGridSearchesPanel::~TkvGridSearchesPanel() { FControls.clear(); }

// Deletes the actions and empties the list together, since a line's index is also its action's
// index. The input controls of the last search stay until CreateSearchControls runs, which
// AddItems does at its end.
void TkvGridSearchesPanel::Clear() {
  SearchCheckList->Clear();
  for (auto it = FActions.rbegin(); it != FActions.rend(); ++it) delete *it;
  FActions.clear();
  SearchButton->SetEnabled(false);
  ClearSearchButton->SetEnabled(false);
}

// Adds to FActions and to the check list in the same step, which keeps line i and FActions[i] the
// same search. LineAction, CurrentID and CurrentSearchStr depend on this, so neither list may be
// sorted or filtered alone.
void TkvGridSearchesPanel::AddSearch(int32_t aID, const std::u16string& aName, const std::u16string& aDescription,
                                     const std::u16string& aSQLStr) {
  auto* a = new TkvAction(this);
  a->SetCaption(aName);
  a->ActionType = atSearch;
  a->ResourceID = aID;
  a->SQLStr = aSQLStr + u"   ";
  a->Description = aDescription;
  a->SetHint(aDescription);
  FActions.push_back(a);
  SearchCheckList->Add(SearchLineText(aName, aDescription), aID);
}

// Takes the entries of type atSearch from the business object's action list. An unknown table name
// is no error: the list stays empty and the controls are rebuilt for an empty search text.
void TkvGridSearchesPanel::AddItems(const std::u16string& aTableName) {
  Clear();
  TableName = aTableName;
  if (TkvBusinessObject* bo = BusinessObjectByName(aTableName, false)) {
    TkvActionList* list = bo->ActionsList;
    for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) {
      TkvAction* a = list->KvAction(i);
      if (a == nullptr || a->ActionType != atSearch) continue;
      AddSearch(a->ResourceID, a->Caption(), a->Hint(), a->SQLStr);
    }
  }
  CreateSearchControls();
}

int32_t TkvGridSearchesPanel::LineCount() const { return SearchCheckList->Count(); }

TkvAction* TkvGridSearchesPanel::LineAction(int32_t aIndex) const {
  return aIndex >= 0 && aIndex < int32_t(FActions.size()) ? FActions[size_t(aIndex)] : nullptr;
}

// With no line selected this falls back to the first search, so the panel can show that search's
// controls before a click. CurrentID has no such fallback and gives -1 in the same state.
std::u16string TkvGridSearchesPanel::CurrentSearchStr() const {
  if (FActions.empty()) return u"";
  const int32_t i = SearchCheckList->ItemIndex();
  TkvAction* a = LineAction(i >= 0 ? i : 0);
  return a != nullptr ? a->SQLStr : u"";
}

int32_t TkvGridSearchesPanel::CurrentID() const {
  TkvAction* a = LineAction(SearchCheckList->ItemIndex());
  return a != nullptr ? a->ResourceID : -1;
}

// The line shows name and description joined by SearchLineText, so the name has to be taken out of
// it again with SearchLineName.
std::u16string TkvGridSearchesPanel::SelectedSearchName() const {
  const int32_t i = SearchCheckList->ItemIndex();
  if (i < 0 || i >= SearchCheckList->Count()) return u"";
  return SearchLineName(SearchCheckList->Strings(i));
}

// The item index must be set before CreateSearchControls, which finds the search text through it.
// The buttons become enabled here and stay so until Clear.
void TkvGridSearchesPanel::SelectLine(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= SearchCheckList->Count()) return;
  SearchCheckList->UncheckAll();
  SearchCheckList->SetItemIndex(aIndex);
  SearchCheckList->SetChecked(aIndex, true);
  SearchButton->SetEnabled(true);
  ClearSearchButton->SetEnabled(true);
  CreateSearchControls();
  // One pixel higher and back, so that the layout is redone.
  SetHeight(Height() + 1);
  SetHeight(Height() - 1);
}

// ControlsHeight starts at kSearchPanelBaseHeight, so the base is taken off again for the holder.
// If two controls plan 40 and 56 pixels, ControlsHeight is the base plus 96 and the holder gets 32
// + 96 = 128.
void TkvGridSearchesPanel::SetPanelHeight() {
  SearchFieldsHolder->SetHeight(kButtonsHeight + ControlsHeight - kSearchPanelBaseHeight);
  SetHeight(SearchPanelHeight(LineCount(), ControlsHeight));
}

void TkvGridSearchesPanel::Execute() {
  SetPanelHeight();
  SetVisible(true);
}

// Deletes captions and controls in reverse order of creation. The date pickers are also entries of
// FControls, so their pointers must be reset here; DateText and PlaceControls would otherwise use
// deleted objects.
void TkvGridSearchesPanel::FreeControls() {
  for (auto it = FCaptions.rbegin(); it != FCaptions.rend(); ++it) delete *it;
  for (auto it = FControls.rbegin(); it != FControls.rend(); ++it) delete *it;
  FCaptions.clear();
  FControls.clear();
  MinDatePicker = nullptr;
  MaxDatePicker = nullptr;
}

// Finds the control by the name from the plan, ignoring case. With equal names the first one made
// wins; no match gives nullptr.
TControl* TkvGridSearchesPanel::SearchControl(const std::u16string& aName) const {
  for (TControl* c : FControls)
    if (CompareText(c->Name(), aName) == 0) return c;
  return nullptr;
}

// Relies on FCaptions[i] belonging to FControls[i], which MakeControl keeps by adding to both
// lists together.
std::u16string TkvGridSearchesPanel::SearchControlCaption(const std::u16string& aName) const {
  for (size_t i = 0; i < FControls.size(); ++i)
    if (CompareText(FControls[i]->Name(), aName) == 0) return FCaptions[i]->Caption();
  return u"";
}

// Makes one input control with its caption and adds the planned height to ControlsHeight. The
// three stop flags live for one CreateSearchControls run: after the first LU, EO or BO source
// without SQL, its message is shown once and later controls of that kind are left out. Such an
// early return adds no control, caption or height.
void TkvGridSearchesPanel::MakeControl(const TkvSearchControlPlan& aPlan, bool& aStopLU, bool& aStopEO,
                                       bool& aStopBO) {
  TControl* control = nullptr;
  switch (aPlan.Kind) {
    case TkvMacroKind::MinDate:
    case TkvMacroKind::MaxDate: {
      auto* date = new TDateEdit(this);
      date->SetParent(SearchFieldsHolder);
      date->SetDate(std::floor(LocalNow()));
      (aPlan.Kind == TkvMacroKind::MinDate ? MinDatePicker : MaxDatePicker) = date;
      control = date;
      break;
    }
    case TkvMacroKind::Str:
    case TkvMacroKind::Num: {
      auto* edit = new TEdit(this);
      edit->SetParent(SearchFieldsHolder);
      control = edit;
      break;
    }
    case TkvMacroKind::LUStr: {
      auto* combo = new TkvSearchableTextCombo(SearchFieldsHolder, aPlan.Source, false);
      control = combo;
      break;
    }
    // The remaining kinds become a combo filled by SQL. LU reads it from a named resource and EO
    // and BO from the business object's list script; the others use the SQL the plan already
    // carries.
    default: {
      std::u16string sql = aPlan.SQL;
      if (aPlan.Kind == TkvMacroKind::LU) {
        if (aStopLU) return;
        sql = ResourceSQL(aPlan.Source);
        if (sql.empty()) {
          ShowTimedMessageFmt(kNoLUResource, {Variant(aPlan.Source)});
          aStopLU = true;
          return;
        }
      } else if (aPlan.Kind == TkvMacroKind::EO || aPlan.Kind == TkvMacroKind::BO) {
        bool& stop = aPlan.Kind == TkvMacroKind::EO ? aStopEO : aStopBO;
        if (stop) return;
        TkvBusinessObject* bo = BusinessObjectByName(aPlan.Source, false);
        sql = bo != nullptr ? bo->ListScript() : u"";
        if (sql.empty()) {
          ShowTimedMessageFmt(aPlan.Kind == TkvMacroKind::EO ? kNoEOListScript : kNoBOListScript,
                              {Variant(aPlan.Source)});
          stop = true;
          return;
        }
      }
      auto* combo = new TkvComboBox(SearchFieldsHolder, sql);
      if (aPlan.Kind == TkvMacroKind::LUStatus) combo->SetColor(kStatusColor);
      if (aPlan.Kind == TkvMacroKind::LUTypes) combo->SetColor(kTypesColor);
      if (aPlan.Kind == TkvMacroKind::LU) combo->SetColor(kWhite);
      // The first row of the list (the framework combo's blank entry, when
      // it has one, is not a row).
      int32_t first = 0;
      while (first < combo->Items().Count() - 1 && combo->Items().Strings(first).find_first_not_of(u' ') == std::u16string::npos) ++first;
      if (combo->Items().Count() > 0) combo->SetItemIndex(first);
      control = combo;
      break;
    }
  }
  control->SetName(aPlan.Name);
  // PromptText compares this Tag with the macro's kind, so it must stay the plan's kind and not be
  // used for anything else.
  control->Tag = int32_t(aPlan.Kind);
  control->SetHint(aPlan.Hint);
  control->SetShowHint(true);
  auto* caption = new TLabel(this);
  caption->SetParent(SearchFieldsHolder);
  caption->SetCaption(aPlan.Caption);
  FControls.push_back(control);
  FCaptions.push_back(caption);
  ControlsHeight += aPlan.Height;
}

// Stacks caption over control, starting under the buttons. A text control first gets its caption
// at 32 and its edit at 48; the next caption is at 72, or at 88 had the first been a date. At the
// starting width of 328 the controls are 328 - 12 = 316 wide, and never under 100.
void TkvGridSearchesPanel::PlaceControls() {
  int32_t top = kButtonsHeight;
  const int32_t width = std::max(100, Width() - 2 * kControlLeft);
  for (size_t i = 0; i < FControls.size(); ++i) {
    const bool date = FControls[i] == MinDatePicker || FControls[i] == MaxDatePicker;
    FCaptions[i]->SetBounds(kControlLeft, top, width, 16);
    FControls[i]->SetBounds(kControlLeft, top + 16, width, 22);
    FControls[i]->SetAnchors(akLeft | akTop | akRight);
    top += date ? 56 : 40;
  }
}

// Rebuilds the input controls for the current search. The old ones are freed and ControlsHeight is
// reset first, because MakeControl adds to both. The panel's height is set again at the end, once
// the sum is known, and OnControlsChanged comes last so that its handler sees the final size.
void TkvGridSearchesPanel::CreateSearchControls() {
  FreeControls();
  ControlsHeight = kSearchPanelBaseHeight;
  SetPanelHeight();
  const TkvSearchPanelPlan plan = PlanSearchPanel(CurrentSearchStr());
  bool stopLU = false, stopEO = false, stopBO = false;
  bool typesShown = false;
  for (const TkvSearchControlPlan& p : plan.Controls) {
    // The Types message comes where the Types controls would.
    if (plan.TypesMalformed && !typesShown && int32_t(p.Kind) > int32_t(TkvMacroKind::LUTypes) &&
        p.Kind != TkvMacroKind::Num && p.Kind != TkvMacroKind::Str && p.Kind != TkvMacroKind::CurrentUser) {
      typesShown = true;
      MessageDlg(TypesFormatMessage(), mtInformation, mbOK);
    }
    MakeControl(p, stopLU, stopEO, stopBO);
  }
  if (plan.TypesMalformed && !typesShown) MessageDlg(TypesFormatMessage(), mtInformation, mbOK);
  PlaceControls();
  SetPanelHeight();
  if (OnControlsChanged) OnControlsChanged(this);
}

// Reads the present values of the controls, so it must run while they exist. The text is returned
// even when aError is filled; the caller has to check the error before using it. A search stored
// with three trailing blanks has six after the expansion and three again on return.
std::u16string TkvGridSearchesPanel::ExpandSearchMacros(std::u16string* aError) {
  const std::u16string text = CurrentSearchStr();
  TPanelAnswers answers(*this);
  TkvMacroExpansion e = ExpandMacros(text, answers);
  // The expansion appends three blanks of its own; the search's text
  // already carries its trailing blanks.
  if (e.Text.size() >= 3 && e.Text.compare(e.Text.size() - 3, 3, u"   ") == 0) e.Text.resize(e.Text.size() - 3);
  if (aError != nullptr) *aError = e.Error;
  return e.Text;
}

// An expansion error leaves the panel open with the entered values, and no search is run.
// Otherwise the panel is hidden before OnSearchDone, as that handler may load data and show
// messages.
void TkvGridSearchesPanel::SearchClick(TObject* /*Sender*/) {
  std::u16string error;
  const std::u16string where = ExpandSearchMacros(&error);
  if (!error.empty()) {
    MessageDlg(error, mtWarning, mbOK);
    return;
  }
  SetVisible(false);
  if (OnSearchDone) OnSearchDone(SelectedSearchName(), where, u"", 0);
}

// Passes an empty WHERE text under the selected search's name, so the placeholder in the view
// script is replaced by nothing. The controls are not read and the panel is not hidden here.
void TkvGridSearchesPanel::ClearSearchClick(TObject* /*Sender*/) {
  if (OnSearchDone) OnSearchDone(SelectedSearchName(), u"", u"", 0);
}

// ---- The search drop-down ---------------------------------------------------------------------------------

TkvGridSearchPopupEdit::TkvGridSearchPopupEdit(TControl* aOwner) : TPopupEdit(aOwner) {
  if (aOwner != nullptr) SetParent(aOwner);
  SetName(u"SearchPopup");
  setFocusPolicy(Qt::ClickFocus);
  SetReadOnly(true);
  SetWidth(300);
  SetText(kBasicSearch);
  SearchesPanel = new TkvGridSearchesPanel(this);
  // The panel's constructor made this edit its parent. It is detached before it becomes the popup
  // control, while the edit remains its owner.
  SearchesPanel->SetParent(nullptr);
  SearchesPanel->SetColor(clBtnFace);
  SetPopupControl(SearchesPanel);
  PopupWidth = SearchesPanel->Width();
  OnCloseUp = [this](TObject*) {
    SearchesPanel->SetVisible(false);
    FCurrentSearch = SearchesPanel->CurrentSearchStr();
  };
  SearchMenu = new TkvPopupMenu(this);
  // Built anew at each opening, so the enabled items follow the security level of that moment.
  SearchMenu->OnPopup = [this](TObject*) { BuildMenu(); };
  PopupMenu = SearchMenu;
}

// Removes the old items from the end, so the remaining indexes stay valid. Editing, adding and
// resetting need a level above 40: 40 leaves them disabled, 41 enables them.
void TkvGridSearchPopupEdit::BuildMenu() {
  while (SearchMenu->Items()->Count() > 0) delete SearchMenu->Items()->Items(SearchMenu->Items()->Count() - 1);
  const bool editor = DBObject()->GetSecurityLevel() > 40;
  SearchMenu->AddItem(u"Refresh List", [this](TObject* s) { RefreshListClick(s); }, u"", 48, true);
  SearchMenu->AddSpacer();
  SearchMenu->AddItem(u"Edit this search", [this](TObject* s) { EditSearchClick(s); }, u"", 155, editor);
  SearchMenu->AddItem(u"Add New search", [this](TObject* s) { AddNewSearchClick(s); }, u"", 105, editor);
  SearchMenu->AddSpacer();
  SearchMenu->AddItem(u"Reset configuration-settings for this Grid Search",
                      [this](TObject* s) { ResetSettingsClick(s); }, u"", 103, editor);
}

// An empty name or the present one changes nothing and keeps the user's selection. To reload the
// same table's list, call AddItems directly, as RefreshListClick does.
void TkvGridSearchPopupEdit::SetSearchViewName(const std::u16string& Value) {
  if (Value.empty() || Value == FSearchViewName) return;
  FCurrentSearch.clear();
  FSearchViewName = Value;
  SearchesPanel->AddItems(Value);
}

// The ID 0 marks a search without a stored record, which EditSearchClick and ResetSettingsClick
// refuse.
void TkvGridSearchPopupEdit::AddSearch(const std::u16string& aName, const std::u16string& aDescription,
                                       const std::u16string& aSQLStr) {
  SearchesPanel->AddSearch(0, aName, aDescription, aSQLStr + u"   ");
}

// Ticks the first line that matches the name. It does not itself select that line, clear other
// ticks or build controls; SelectLine does all of that.
void TkvGridSearchPopupEdit::CheckSearchItem(const std::u16string& aSearchName) {
  TCheckListBox* list = SearchesPanel->SearchCheckList;
  for (int32_t i = 0; i < list->Count(); ++i) {
    if (!SearchLineMatches(list->Strings(i), aSearchName)) continue;
    list->SetChecked(i, true);
    return;
  }
}

// Execute must come first because it computes the panel's height, which is then copied as the
// popup size. The one-pixel change after opening makes the panel lay itself out again in the
// popup.
void TkvGridSearchPopupEdit::EditClick() {
  SearchesPanel->Execute();
  PopupHeight = SearchesPanel->Height();
  PopupWidth = SearchesPanel->Width();
  DropDown();
  SearchesPanel->SetHeight(SearchesPanel->Height() + 1);
  SearchesPanel->SetHeight(SearchesPanel->Height() - 1);
}

// Enter runs the basic search with DefaultSearch, whichever line is selected in the panel.
void TkvGridSearchPopupEdit::EnterPressed() {
  if (SearchesPanel->OnSearchDone) SearchesPanel->OnSearchDone(kBasicSearch, DefaultSearch(), u"", 0);
}

void TkvGridSearchPopupEdit::keyPressEvent(QKeyEvent* E) {
  TPopupEdit::keyPressEvent(E);
  if (E->key() == Qt::Key_Return || E->key() == Qt::Key_Enter) DispatchEvent(this, [&] { EnterPressed(); });
}

// A left click opens the panel instead of reaching the base edit; the other buttons keep the base
// behaviour.
void TkvGridSearchPopupEdit::mousePressEvent(QMouseEvent* E) {
  if (E->button() == Qt::LeftButton) {
    DispatchEvent(this, [&] { EditClick(); });
    return;
  }
  TPopupEdit::mousePressEvent(E);
}

// The hook refreshes the searches before AddItems copies them from the action list; in the reverse
// order the panel would show the old ones. Without a hook the list is just copied again.
void TkvGridSearchPopupEdit::RefreshListClick(TObject* /*Sender*/) {
  if (TkvBusinessObjectHooks* hooks = BusinessObjectHooks()) hooks->RefreshSearches(SearchesPanel->TableName);
  SearchesPanel->AddItems(FSearchViewName);
}

// Zero and below covers both cases without a record: -1 for no selected line and 0 for a search
// added by AddSearch.
void TkvGridSearchPopupEdit::EditSearchClick(TObject* /*Sender*/) {
  const int32_t id = SearchesPanel->CurrentID();
  if (id <= 0) {
    Beep();
    ShowMessage(kNoSearchSelected);
    return;
  }
  TkvBusinessObject* searches = BusinessObjectByName(u"Searches", false);
  if (searches == nullptr) return;
  searches->SetID(id);
  if (auto* q = dynamic_cast<TSearchesQ*>(searches->Dataset())) q->LinkTable = FSearchViewName;
}

void TkvGridSearchPopupEdit::AddNewSearchClick(TObject* /*Sender*/) {
  TkvBusinessObject* searches = BusinessObjectByName(u"Searches", false);
  auto* q = searches != nullptr ? dynamic_cast<TSearchesQ*>(searches->Dataset()) : nullptr;
  if (q == nullptr) {
    ShowMessage(kSearchesNotFormatted);
    return;
  }
  // Set before Insert, so the data set already knows the table when the new record is started.
  q->LinkTable = FSearchViewName;
  searches->Insert();
}

void TkvGridSearchPopupEdit::ResetSettingsClick(TObject* /*Sender*/) {
  const int32_t id = SearchesPanel->CurrentID();
  if (id < 1) {
    Beep();
    ShowMessage(kNoSearchSelected);
    return;
  }
  if (!SimpleCheck(kResetSearchQuestion)) return;
  // The outcome is checked: "Done" only when the statement ran.
  const std::u16string outcome = RunSQLFmt(u" UPDATE Searches SET ObjectProperties = NULL WHERE ID = %d ", {Variant(id)});
  // Success is recognised by the outcome starting with this text; anything else is shown to the
  // user as it came.
  if (outcome.find(u"SQL Executed OK") == 0)
    ShowMessage(kResetSearchDone);
  else
    ShowMessage(outcome);
}

// ---- The view grid ----------------------------------------------------------------------------------------

TkvBOViewGrid::TkvBOViewGrid(TComponent* aOwner) : TkvDataGrid(aOwner) { IniTableName = u"Searches"; }

// SQLChanged is set on a difference and not reset here, so setting the old text back still counts
// as a change.
void TkvBOViewGrid::SetSQLStr(const std::u16string& Value) {
  if (Value != FSQLStr) SQLChanged = true;
  FSQLStr = Value;
}

// Prepares the grid for a table: settings name, view script and search list. For an unknown table
// the former script is kept. SQLChanged is forced afterwards, as another table may have the same
// script text. The button and its menu item are made on the first call alone, so a later table
// adds no second entry.
void TkvBOViewGrid::SetTableName(const std::u16string& Value) {
  TkvDataGrid::SetTableName(Value);
  SetIniName(ViewGridIniName(Value));
  IniTableName = u"Searches";
  if (TkvBusinessObject* bo = BusinessObjectByName(Value, false)) SetSQLStr(bo->ViewScript());
  SQLChanged = true;
  AddSearchPanels(Value);
  if (AddDataButton == nullptr) {
    AddDataButton = new TButton(this);
    AddDataButton->SetName(u"AddDataButton");
    AddDataButton->SetParent(this);
    AddDataButton->SetCaption(kAddDataCaption);
    AddDataButton->SetBounds(Width() / 2 - 100, Height() / 2 - 20, 200, 40);
    AddDataButton->SetVisible(false);
    AddDataButton->OnClick = [this](TObject* s) { AddDataClick(s); };
    miAddData = pmOptions->AddItem(kAddDataCaption, [this](TObject* s) { AddDataClick(s); }, u"", 4, true);
  }
}

void TkvBOViewGrid::resizeEvent(QResizeEvent* E) {
  TkvDataGrid::resizeEvent(E);
  // A resize can arrive before SetTableName has made the button.
  if (AddDataButton == nullptr) return;
  int32_t total = 0;
  if (TGridView* view = GridView())
    for (int c = 0; c < view->ColumnCount(); ++c) total += view->Table()->columnWidth(c);
  // Columns wider than the screen would push the button out of sight, so their sum is limited.
  // Columns of 600 in a grid 500 high put the button at left 220, top 130.
  if (total > Screen()->Width()) total = Screen()->Width();
  AddDataButton->SetTop(Height() / 2 - 120);
  AddDataButton->SetLeft(total / 2 - 80);
}

void TkvBOViewGrid::AddSearchPanels(const std::u16string& aTableName) {
  CreateSearchPopup();
  SearchPopup->SetSearchViewName(aTableName);
}

// Made once and reused for later tables. The handler set here is what carries a finished search
// from the panel to LoadGrid.
void TkvBOViewGrid::CreateSearchPopup() {
  if (SearchPopup != nullptr) return;
  SearchPopup = new TkvGridSearchPopupEdit(Toolbar);
  SearchPopup->SetText(kAllRecords);
  Toolbar->AddControl(SearchPopup);
  SearchPopup->SearchesPanel->OnSearchDone = [this](const std::u16string& aName, const std::u16string& aWhere,
                                                    std::u16string aSettings, int32_t aSaveID) {
    LoadGrid(aName, aWhere, std::move(aSettings), aSaveID);
  };
}

void TkvBOViewGrid::AddDataClick(TObject* /*Sender*/) {
  if (!SimpleCheck(Format(kAddDataQuestion, {Variant(TkvDataGrid::GetTableName())}))) return;
  if (TkvBusinessObject* bo = BusinessObjectByName(TkvDataGrid::GetTableName(), false)) bo->Insert();
}

void TkvBOViewGrid::QAfterOpen(TDataSet* DataSet) { TkvDataGrid::QAfterOpen(DataSet); }

// Runs the view script with the given WHERE text and updates notices, log, title and the add
// button. A refusal for security or a missing script returns before anything in the grid is
// changed.
void TkvBOViewGrid::LoadGrid(const std::u16string& aSearchName, const std::u16string& aWHERE,
                             std::u16string aSettingsString, int32_t aSaveID) {
  TkvQuery* q = Q();
  q->DisableControls();
  // The destructor enables the controls again on every way out, including the early returns and an
  // exception from the query.
  struct TEnable {
    TkvQuery* Q;
    ~TEnable() { Q->EnableControls(); }
  } enable{q};
  const std::u16string table = TkvDataGrid::GetTableName();
  TkvBusinessObject* bo = BusinessObjectByName(table, false);
  // The level check needs a business object; for a table without one it is skipped.
  if (bo != nullptr && ViewGridRefuses(bo->SecurityLevel, DBObject()->GetSecurityLevel())) {
    ShowMessage(kViewGridNoSecurity);
    return;
  }
  if (FSQLStr.empty()) {
    ShowMessage(Format(kViewGridNoSQL, {Variant(table)}));
    return;
  }
  // The WHERE text goes in as it is (the view script's one "%s").
  std::u16string sql = FSQLStr;
  // The search continues behind the inserted text, so a "%0:s" inside aWHERE is not replaced
  // again, which could go on without end. Plain replacement also leaves a pattern such as LIKE
  // '%ab%' as it is.
  for (size_t at = sql.find(u"%0:s"); at != std::u16string::npos; at = sql.find(u"%0:s", at + aWHERE.size()))
    sql.replace(at, 4, aWHERE);
  if (const size_t at = sql.find(u"%s"); at != std::u16string::npos) sql.replace(at, 2, aWHERE);
  if (DBObject()->TestingUnderway) sql = DBObject()->ReplaceParamsInSQLStr(sql);
  // Settings and save ID are stored before the query is refreshed, so they are in place for
  // whatever runs when it opens.
  SettingsString = std::move(aSettingsString);
  SetSaveID(aSaveID);
  q->RefreshData(sql);
  const std::u16string description = q->ParamsDescription();
  const int32_t count = q->Active() ? q->RecordCount() : 0;
  // A query that did not open also has count 0, so Active is tested to tell it from an empty
  // result. The pause keeps this notice up before the loaded notice follows.
  if (q->Active() && count == 0) {
    ShowTimedMessage(kViewGridNoRecords);
    WaitClock()->Sleep(ViewGridEmptyPauseMs());
  }
  ShowTimedMessage(ViewGridLoadedNotice(table, aSearchName));
  if (SearchPopup != nullptr) {
    SearchPopup->SetText(aSearchName);
    SearchPopup->CheckSearchItem(aSearchName);
  }
  DBObject()->LogActivity(aatSearches, aSearchName, table, -1, 1);
  DBObject()->LogEditHistory(table, ViewGridHistoryText(aSearchName), 0, 0);
  Toolbar->SetTitle(ViewGridTitle(table, aSearchName, description, count));
  if (AddDataButton != nullptr) AddDataButton->SetVisible(q->Active() && count == 0);
}

// ---- The child grid ---------------------------------------------------------------------------------------

TkvChildDataGrid::TkvChildDataGrid(TComponent* aOwner, const std::u16string& aResSQLStr) : TkvDataGrid(aOwner) {
  pmOptions->AddSpacer();
  miSaveSettings = pmOptions->AddItem(u"Save Settings", [this](TObject* s) { SaveViewClick(s); },
                                      u"Save the look and feel of the grid as it is at present", 60, true);
  // aResSQLStr names a resource whose SQL is looked up. If it is empty, SetSQLStr has to be called
  // before Execute or SetID.
  if (!aResSQLStr.empty()) SetSQLStr(ResourceSQL(aResSQLStr));
}

// The data comes first, so when SetID throws for missing SQL the grid is not made visible.
void TkvChildDataGrid::Execute(int32_t aMasterID) {
  SetID(aMasterID);
  SetVisible(true);
}

void TkvChildDataGrid::SetSQLStr(const std::u16string& Value) {
  if (Value == FSQLStr) return;
  SQLChanged = true;
  FSQLStr = Value;
}

// Loads the rows of one master record, with the ID as the query's argument. The columns are
// rebuilt after a change of SQL and not for each new ID. If the query did not open, SQLChanged
// stays set and the next successful load builds them.
void TkvChildDataGrid::SetID(int32_t Value) {
  FMasterID = Value;
  if (FSQLStr.empty()) throw Exception(kChildGridNoSQL);
  Q()->RefreshData(FSQLStr, {Variant(Value)});
  if (SQLChanged && Q()->Active()) {
    CreateColumns();
    SQLChanged = false;
  }
}

// Restores the stored view. A failed read is traced and leaves SettingsString unchanged; an empty
// text leaves the view as it is.
void TkvChildDataGrid::LoadSettings() {
  TkvMemIni ini;
  try {
    ini.LoadFromConfigSettings(IniName(), u"ObjectProperties", false);
  } catch (const std::exception& e) {
    TraceMessage(u"TkvChildDataGrid LoadSettings: " + ZQBFromUtf8(e.what()));
    return;
  }
  SettingsString = ini.AsString();
  if (SettingsString.empty()) return;
  try {
    GridView()->SetViewText(ToQString(SettingsString));
  } catch (const std::exception& e) {
    // A view that does not restore is emptied where it is kept.
    TraceMessage(u"TkvChildDataGrid view not restored: " + ZQBFromUtf8(e.what()));
    SettingsString.clear();
    try {
      TkvMemIni empty;
      // Stored empty so that the next load does not meet the same text again. A failure here is
      // traced and goes no further.
      empty.SaveToConfigSettings(IniName(), u"ObjectProperties", false);
    } catch (const std::exception& e2) {
      TraceMessage(u"TkvChildDataGrid view not cleared: " + ZQBFromUtf8(e2.what()));
    }
  }
}

void TkvChildDataGrid::SaveSettings() {
  const std::u16string text = FromQString(GridView()->ViewText());
  std::u16string error;
  try {
    TkvMemIni ini;
    ini.SetAsString(text);
    ini.SaveToConfigSettings(IniName(), u"ObjectProperties", false);
    TkvMemIni back;
    back.LoadFromConfigSettings(IniName(), u"ObjectProperties", false);
    // Both sides have passed through TkvMemIni, so a difference in how it formats the text is not
    // taken for a failed save.
    if (back.AsString() != ini.AsString()) error = u"the stored text does not read back as written";
  } catch (const std::exception& e) {
    error = ZQBFromUtf8(e.what());
  }
  // "Done" only once the text reads back as written.
  if (error.empty())
    ShowTimedMessage(kGridSavedNotice);
  else
    ShowMessage(Format(kGridNotSavedMessage, {Variant(IniName()), Variant(error)}));
}

// Opens the record of the current row in its business object. The row needs an ID field above
// zero; otherwise a notice is shown. A grid without a table name does nothing.
void TkvChildDataGrid::ShowBusObj(TObject* /*Sender*/) {
  const std::u16string table = TkvDataGrid::GetTableName();
  if (table.empty()) return;
  TDataSet* d = DataSet();
  TField* f = d != nullptr && d->Active() ? d->FindField(u"ID") : nullptr;
  if (f == nullptr || f->AsInteger() <= 0) {
    ShowTimedMessage(kChildGridNoRecordID);
    return;
  }
  if (TkvBusinessObject* bo = BusinessObjectByName(table, false)) {
    bo->SetID(f->AsInteger());
    bo->SetParent(nullptr);
    bo->Show();
  }
}
