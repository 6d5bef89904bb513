// The search form of the SQL prompt macros (see uSQLPromptMacros.h).
#include "framework/forms/uSQLPromptMacros.h"

#include <cmath>

#include "framework/controls/uContentViews.h"
#include "framework/controls/uFrameworkCombos.h"
#include "framework/controls/uToolbars.h"
#include "framework/data/uDB.h"
#include "platform/core/zqbapplication.h"
#include "platform/core/zqbprogram.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbstdctrls.h"

namespace {

// Asks the user for the values that bracketed macros in an SQL text stand for, and gives back the
// text with those values in place. Execute takes a plan from PlanSearchForm, MakePrompt turns it
// into controls, and after the modal run ExpandMacros reads the controls back through
// TFormAnswers. A control's name and its Tag, which holds the macro kind, tie the two halves
// together. FPrompts and FCaptions are parallel lists; the prompts outlive the modal run, so
// ParsedResult can read them until the next Execute clears them.
constexpr int32_t kFormWidth = 420;
constexpr int32_t kPromptLeft = 10;
constexpr int32_t kPromptWidth = 390;
constexpr TColor kStatusColor = TColor(0xDFDBB5);
constexpr TColor kTypesColor = TColor(0xB6DCC5);
constexpr TColor kWhite = TColor(0xFFFFFF);

// The form's prompts as the expansion reads them.
class TFormAnswers : public TkvMacroAnswers {
 public:
  // Holds a reference, not a copy: the answers are what the controls show at the moment of the
  // call, so the form must outlive this object.
  explicit TFormAnswers(const TkvWHERESQLParsingForm& aForm) : FForm(aForm) {}
  std::u16string DateText(bool aMaximum) override {
    TDateEdit* picker = aMaximum ? FForm.MaxDatePicker : FForm.MinDatePicker;
    const double date = picker != nullptr ? picker->Date() : std::floor(LocalNow());
    if (DBObject()->Engine() != nullptr) return DBObject()->Engine()->DateToSQLStr(date);
    return u"";
  }
  bool PromptText(TkvMacroKind aKind, const std::u16string& aName, std::u16string& aText) override {
    TControl* c = FForm.PromptControl(aName);
    if (aKind == TkvMacroKind::LUStr) {
      auto* combo = dynamic_cast<TkvSearchableTextCombo*>(c);
      if (combo == nullptr) return false;
      aText = combo->Text();
      return true;
    }
    auto* edit = dynamic_cast<TEdit*>(c);
    // A popup combo is refused here even if it is also a TEdit, and the Tag must equal the kind
    // asked for, so a [STR] macro cannot pick up the text of a [NUM] box.
    if (edit == nullptr || dynamic_cast<TkvPopupComboBase*>(c) != nullptr || Tag(c) != int32_t(aKind)) return false;
    aText = edit->Text();
    return true;
  }
  bool PromptBool(const std::u16string& aName, bool& aValue) override {
    auto* group = dynamic_cast<TRadioGroup*>(FForm.PromptControl(aName));
    if (group == nullptr) return false;
    // Item 1 is "False"; any other index, a group with nothing chosen included, counts as true.
    aValue = group->ItemIndex() != 1;
    return true;
  }
  bool LookupChoice(const std::u16string& aName, int32_t& aID, std::u16string& aShown) override {
    // [EO] macros arrive here too and name an existing prompt: [EO OrdersStatus], for instance,
    // reads the combo that [LUStatus Orders] made.
    auto* combo = dynamic_cast<TkvComboBox*>(FForm.PromptControl(aName));
    if (combo == nullptr) return false;
    aID = combo->GetID();
    aShown = combo->Text();
    return true;
  }
  int32_t CurrentUserID() override { return DBObject()->AuthorID(); }

 private:
  static int32_t Tag(TControl* C) { return int32_t(C->Tag); }
  const TkvWHERESQLParsingForm& FForm;
};

}  // namespace

TkvWHERESQLParsingForm::TkvWHERESQLParsingForm(TComponent* aOwner) : TkvForm(aOwner, u"") {
  SetBorderIcons(true);
  SetCaption(u"Database Search Form");
  SetWidth(kFormWidth);
  SetHeight(ControlsHeight);
  MainToolbar->SetVisible(false);
  LayoutControl = new TPanel(this);
  LayoutControl->SetParent(this);
  LayoutControl->SetBevelOuter(TPanel::bvNone);
  LayoutControl->SetCaption(u"");
  LayoutControl->SetAlign(alClient);
  SearchFieldsHolder = new TPanel(this);
  SearchFieldsHolder->SetParent(LayoutControl);
  SearchFieldsHolder->SetBevelOuter(TPanel::bvNone);
  SearchFieldsHolder->SetCaption(u"");
  SearchFieldsHolder->SetAlign(alClient);
  SearchButton = new TButton(this);
  SearchButton->SetName(u"SearchButton");
  SearchButton->SetParent(SearchFieldsHolder);
  SearchButton->SetCaption(u"Run Search");
  SearchButton->SetHeight(36);
  SearchButton->AlignWithMargins = true;
  SearchButton->SetAlign(alBottom);
  SearchButton->OnClick = [this](TObject* s) { SearchButtonClick(s); };
}

TkvWHERESQLParsingForm::~TkvWHERESQLParsingForm() = default;

TkvWHERESQLParsingForm* TkvWHERESQLParsingForm::Global() {
  static TkvWHERESQLParsingForm* form = nullptr;
  if (form == nullptr) {
    form = new TkvWHERESQLParsingForm(Application());
    // The application frees it; forget it then.
    QObject::connect(form, &QObject::destroyed, [] { form = nullptr; });
  }
  return form;
}

void TkvWHERESQLParsingForm::ClearPrompts() {
  for (TControl* c : FPrompts) delete c;
  for (TLabel* l : FCaptions) delete l;
  FPrompts.clear();
  FCaptions.clear();
  // Both pickers were in FPrompts and are deleted by now; DateText tests these pointers, so they
  // must not go on pointing at freed controls.
  MinDatePicker = nullptr;
  MaxDatePicker = nullptr;
}

TControl* TkvWHERESQLParsingForm::PromptControl(const std::u16string& aName) const {
  // CompareText ignores case, as does the duplicate test in PlanSearchForm: [STR City] and [STR
  // CITY] share one control, and both find it here.
  for (TControl* c : FPrompts)
    if (CompareText(c->Name(), aName) == 0) return c;
  return nullptr;
}

TLabel* TkvWHERESQLParsingForm::PromptCaption(const std::u16string& aName) const {
  for (size_t i = 0; i < FPrompts.size(); ++i)
    if (CompareText(FPrompts[i]->Name(), aName) == 0) return FCaptions[i];
  return nullptr;
}

void TkvWHERESQLParsingForm::MakePrompt(const TkvPromptPlan& aPlan) {
  TControl* control = nullptr;
  int32_t height = 22;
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
    case TkvMacroKind::Bool: {
      auto* group = new TRadioGroup(this);
      group->SetParent(SearchFieldsHolder);
      group->Items().Add(u"True");
      group->Items().Add(u"False");
      group->SetColumns(2);
      group->SetItemIndex(0);
      group->SetCaption(u"");
      height = 50;
      control = group;
      break;
    }
    case TkvMacroKind::LUStr: {
      auto* combo = new TkvSearchableTextCombo(SearchFieldsHolder, aPlan.Source, false);
      combo->SetColor(kWhite);
      control = combo;
      break;
    }
    default: {  // the look-up combos
      std::u16string sql = aPlan.SQL;
      if (aPlan.Kind == TkvMacroKind::BO) {
        // PlanSearchForm leaves SQL empty for this kind, so without hooks, or with an empty
        // script, the message appears; the combo is still made, from empty SQL.
        if (BusinessObjectHooks() != nullptr) sql = BusinessObjectHooks()->ObjectText(aPlan.Source, u"ListScript");
        if (sql.empty())
          MessageDlg(u"No ListScript supplied for BusinessObject \"" + aPlan.Source + u"\"", mtInformation, mbOK);
      } else if (aPlan.Kind == TkvMacroKind::LU) {
        sql = ResourceSQL(aPlan.Source);
      }
      auto* combo = new TkvComboBox(SearchFieldsHolder, sql);
      if (aPlan.Kind == TkvMacroKind::LUStatus) combo->SetColor(kStatusColor);
      if (aPlan.Kind == TkvMacroKind::LUTypes) combo->SetColor(kTypesColor);
      if (aPlan.Kind == TkvMacroKind::LU) combo->SetColor(kWhite);
      if (combo->Items().Count() > 0) combo->SetItemIndex(0);
      control = combo;
      break;
    }
  }
  control->SetName(aPlan.Name);
  control->Tag = int32_t(aPlan.Kind);
  control->SetHint(aPlan.Hint);
  control->SetShowHint(true);
  auto* caption = new TLabel(this);
  caption->SetParent(SearchFieldsHolder);
  caption->SetCaption(aPlan.Caption);
  // The prompts stand in the order they are made, each under its caption.
  int32_t top = 6;
  // The next caption starts 4 below the lowest prompt so far. With controls 22 high the first
  // caption is at 6 and its control runs from 22 to 44, so the second caption lands at 48.
  for (size_t i = 0; i < FPrompts.size(); ++i) top = std::max(top, FPrompts[i]->Top() + FPrompts[i]->Height() + 4);
  caption->SetBounds(kPromptLeft, top, kPromptWidth, 16);
  control->SetBounds(kPromptLeft, top + 16, kPromptWidth, height);
  control->SetAnchors(akLeft | akTop | akRight);
  FPrompts.push_back(control);
  FCaptions.push_back(caption);
  // A control 22 high adds 40 and the radio group, 50 high, adds 68: one text box and one
  // true/false prompt take the height from 140 to 248.
  ControlsHeight += 40 + (height - 22);
}

std::u16string TkvWHERESQLParsingForm::Execute(const std::u16string& aSQLWhereStr,
                                              const std::u16string& aSearchTitle) {
  SearchCompleted = true;
  SetCaption(u"Database Search Form: " + aSearchTitle);
  // Must come before MakePrompt: PromptControl returns the first match, so a leftover prompt of
  // the same name would answer for the new one.
  ClearPrompts();
  ControlsHeight = 140;
  SetHeight(ControlsHeight);
  FSource = aSQLWhereStr;
  SQLWhereString = aSQLWhereStr + u"   ";
  const TkvSearchFormPlan plan = PlanSearchForm(aSQLWhereStr);
  for (const std::u16string& message : plan.Messages) MessageDlg(message, mtInformation, mbOK);
  for (const TkvPromptPlan& p : plan.Prompts) MakePrompt(p);
  SetHeight(ControlsHeight);
  // A text with nothing but [EO] or [CurrentUser] macros does not set Needed and goes straight to
  // the expansion. Once the form is shown, closing it other than by the button leaves
  // SearchCompleted false.
  if (plan.Needed) {
    SearchCompleted = false;
    ShowModal();
  }
  if (!SearchCompleted) return u"";
  TFormAnswers answers(*this);
  const TkvMacroExpansion expansion = ExpandMacros(FSource, answers);
  // This return stands before the lists are cleared, so a refused text leaves LatestParamsNames
  // and LatestParamsValues untouched.
  if (!expansion.Error.empty()) {
    MessageDlg(expansion.Error, mtWarning, mbOK);
    return u"";
  }
  LatestParamsNames.Clear();
  LatestParamsValues.Clear();
  for (const std::u16string& n : expansion.Names) LatestParamsNames.Add(n);
  for (const std::u16string& v : expansion.Values) LatestParamsValues.Add(v);
  return expansion.Text;
}

// Expands FSource again from the controls as they stand, with no window and no message. Unlike
// Execute it refills the two lists even when the expansion reports an error.
std::u16string TkvWHERESQLParsingForm::ParsedResult() {
  TFormAnswers answers(*this);
  const TkvMacroExpansion expansion = ExpandMacros(FSource, answers);
  LatestParamsNames.Clear();
  LatestParamsValues.Clear();
  for (const std::u16string& n : expansion.Names) LatestParamsNames.Add(n);
  for (const std::u16string& v : expansion.Values) LatestParamsValues.Add(v);
  return expansion.Error.empty() ? expansion.Text : u"";
}

// Gives the name of the first failing box in prompt order. IsValidControlName refuses empty names,
// so "" can only mean that no box failed.
std::u16string TkvWHERESQLParsingForm::BadNumber() const {
  for (TControl* c : FPrompts)
    if (int32_t(c->Tag) == int32_t(TkvMacroKind::Num))
      if (auto* edit = dynamic_cast<TEdit*>(c); edit != nullptr && !IsSQLNumber(edit->Text())) return c->Name();
  return u"";
}

void TkvWHERESQLParsingForm::SearchButtonClick(TObject*) {
  const std::u16string bad = BadNumber();
  if (!bad.empty()) {
    auto* edit = dynamic_cast<TEdit*>(PromptControl(bad));
    MessageDlg(u"\"" + edit->Text() + u"\" is not a number: please enter a number for " + bad, mtWarning, mbOK);
    edit->setFocus();
    return;
  }
  // Execute decides by this flag and ignores what ShowModal returns, so the modal result alone
  // would count as a closed form.
  SearchCompleted = true;
  SetModalResult(mrOk);
}
