// The search form of the SQL prompt macros (the macro format and the
// expansion are uSQLPromptMacrosLogic.h). TkvWHERESQLParsingForm::Global()
// is the application's one search form: Execute makes one prompt per
// distinct macro of the text (a date editor, a text box, a true/false
// choice, a type-to-search combo or a look-up combo), shows the form
// modally when any macro asks, and after "Run Search" gives the text with
// every macro replaced (followed by three blanks) and the names and values
// asked (LatestParamsNames, LatestParamsValues); closing the form without
// "Run Search" gives "" and leaves the lists as they were. A "[NUM" box
// that holds no number keeps the form open with a message. Every Execute
// first frees the prompts of the search before.
//
// The data layer's query reaches it through the forms dialog service's
// ExpandWhereMacros (uForms.cpp).
//
// Threading: main thread only (the form is modal).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/forms/uForms.h"
#include "framework/forms/uSQLPromptMacrosLogic.h"
#include "platform/core/zqbstrings.h"

class TDateEdit;

class TkvWHERESQLParsingForm : public TkvForm {
  ZQB_CLASS(TkvWHERESQLParsingForm, TkvForm)
 public:
  explicit TkvWHERESQLParsingForm(TComponent* aOwner);
  ~TkvWHERESQLParsingForm() override;
  // The one search form, made on first use with the application as owner.
  static TkvWHERESQLParsingForm* Global();
  // The expanded text (three blanks appended), or "" when the user closed
  // the form without "Run Search" or the text may not run (a message says
  // why).
  std::u16string Execute(const std::u16string& aSQLWhereStr, const std::u16string& aSearchTitle);
  // The expansion of the text held, read from the prompts.
  std::u16string ParsedResult();
  // The prompt control of that name (nullptr: none).
  TControl* PromptControl(const std::u16string& aName) const;
  // The prompts in the order they stand.
  const std::vector<TControl*>& Prompts() const { return FPrompts; }
  // The caption label of a prompt.
  TLabel* PromptCaption(const std::u16string& aName) const;
  void SearchButtonClick(TObject* Sender);

  int32_t ControlsHeight = 140;
  TPanel* LayoutControl = nullptr;
  TPanel* SearchFieldsHolder = nullptr;
  TButton* SearchButton = nullptr;
  TDateEdit* MinDatePicker = nullptr;
  TDateEdit* MaxDatePicker = nullptr;
  bool SearchCompleted = true;
  std::u16string SQLWhereString;
  TStringList LatestParamsNames;
  TStringList LatestParamsValues;

 private:
  void ClearPrompts();
  void MakePrompt(const TkvPromptPlan& aPlan);
  // A "[NUM" box that holds no number ("" when all do).
  std::u16string BadNumber() const;
  std::vector<TControl*> FPrompts;
  std::vector<TLabel*> FCaptions;
  // The text as the caller gave it.
  std::u16string FSource;
};
