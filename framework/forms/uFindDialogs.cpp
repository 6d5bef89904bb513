/*
 * Builds the find, replace and confirmation dialogs in code and connects them to the syntax
 * editors. The two text dialogs share a base that handles the keys, the modal run and the history
 * step, and reach their own controls through virtual methods. OK follows the search text: each
 * change, each showing and each run re-evaluates it. The confirmation is separate: its caller must
 * prepare text and position before showing it, then read the modal result. At the end an adapter
 * and two registered callbacks offer all this to the editors without exposing the dialog classes.
 */
#include "framework/forms/uFindDialogs.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "framework/controls/uEditControls.h"
#include "platform/core/zqbstrings.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

constexpr int32_t kHistoryLength = 20;

// aParent is the control it is shown in and aOwner the component that owns it. The size is fixed,
// so wrapped and right-aligned captions have the whole given box to use.
TLabel* MakeLabel(TControl* aParent, TComponent* aOwner, const std::u16string& aCaption, const TRect& aBounds,
                  bool aRight) {
  TLabel* l = new TLabel(aOwner);
  l->SetParent(aParent);
  l->SetAutoSize(false);
  l->SetCaption(aCaption);
  l->SetBounds(aBounds.Left, aBounds.Top, aBounds.Width, aBounds.Height);
  if (aRight) l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return l;
}

TCheckBox* MakeCheck(TControl* aParent, TComponent* aOwner, const std::u16string& aCaption, int32_t X, int32_t Y,
                     bool aChecked) {
  TCheckBox* c = new TCheckBox(aOwner);
  c->SetParent(aParent);
  c->SetCaption(aCaption);
  // The caption must be set first, because the width comes from the size hint, which depends on
  // it. Short captions still get 40 pixels.
  c->SetBounds(X, Y, std::max(40, c->sizeHint().width()), 17);
  c->SetChecked(aChecked);
  return c;
}

TComboBox* MakeCombo(TControl* aParent, TComponent* aOwner, const TRect& aBounds) {
  TComboBox* c = new TComboBox(aOwner);
  c->SetParent(aParent);
  c->SetBounds(aBounds.Left, aBounds.Top, aBounds.Width, aBounds.Height);
  c->SetText(u"");
  return c;
}

// The order of the items matters: GetSearchBackwards reads index 1 as backward and
// SetSearchBackwards writes it.
TRadioGroup* MakeDirection(TControl* aParent, TComponent* aOwner, const TRect& aBounds) {
  TRadioGroup* g = new TRadioGroup(aOwner);
  g->SetParent(aParent);
  g->SetCaption(u"Direction");
  g->SetBounds(aBounds.Left, aBounds.Top, aBounds.Width, aBounds.Height);
  g->SetColumns(2);
  g->Items().Add(u"&Forward");
  g->Items().Add(u"&Backward");
  g->SetItemIndex(0);
  return g;
}

// The dialogs use this panel as the parent of their input controls, so the bounds of those are
// relative to the panel and not to the form.
TPanel* MakeAboutBox(TControl* aParent, TComponent* aOwner, const TRect& aBounds) {
  TPanel* p = new TPanel(aOwner);
  p->SetParent(aParent);
  p->SetBounds(aBounds.Left, aBounds.Top, aBounds.Width, aBounds.Height);
  p->SetCaption(u"");
  p->SetColor(clWhite);
  MakeLabel(p, aOwner, u"About:", {6, 0, 60, 14}, false);
  return p;
}

TImage* MakeImage(TControl* aParent, TComponent* aOwner, const TRect& aBounds) {
  TImage* i = new TImage(aOwner);
  i->SetParent(aParent);
  i->SetBounds(aBounds.Left, aBounds.Top, aBounds.Width, aBounds.Height);
  return i;
}

// The dialogs' controls are laid out for an 8-point font.
void UseDialogFont(TControl* aForm) {
  // Changes the size only and keeps the form's font family and style.
  TFont font = aForm->Font();
  font.Size = 8;
  aForm->SetFont(font);
}

}  // namespace

void AddToTextHistory(TStrings& aList, const std::u16string& aText) {
  // The comparison is case-sensitive, so "Foo" and "foo" are two entries.
  for (int32_t i = 0; i < aList.Count(); ++i)
    if (aList.Get(i) == aText) return;
  aList.Insert(0, aText);
  if (aList.Count() > kHistoryLength) aList.Delete(kHistoryLength - 1);
}

TRect ConfirmReplaceBounds(const TRect& aEditorRect, int32_t X, int32_t Y1, int32_t Y2, int32_t aWidth,
                           int32_t aHeight) {
  TRect r{0, 0, aWidth, aHeight};
  // With an editor at Left 100 and Width 600, the right edge is 700. A dialog 340 wide proposed at
  // X 500 would reach 840, so it moves to 360.
  const int32_t editorRight = aEditorRect.Left + aEditorRect.Width;
  // Half of the surplus goes on each side: over an editor 200 wide at Left 400, a dialog 340 wide
  // starts at 400 - 70 = 330.
  if (aWidth >= aEditorRect.Width)
    r.Left = aEditorRect.Left - (aWidth - aEditorRect.Width) / 2;
  else if (X + aWidth > editorRight)
    r.Left = editorRight - aWidth;
  else
    r.Left = X;
  const int32_t twoThirds = int32_t(std::lround(aEditorRect.Height * 2.0 / 3.0));
  // Keeps the dialog off the found line with a gap of 4 pixels. For an editor at Top 100 and
  // Height 300 the limit is 300: a line from 304 to 320 puts a dialog 142 high at 158, above it,
  // while a line ending at 216 puts it at 220, below.
  r.Top = aEditorRect.Top + twoThirds < Y2 ? Y1 - aHeight - 4 : Y2 + 4;
  return r;
}

// ---- TkvTextFindDialog ----

TkvTextFindDialog::TkvTextFindDialog(TComponent* aOwner, const char16_t* aClassName)
    : TkvDialogForm(aOwner, aClassName) {
  // Key preview lets the form see Return and Esc before the focused combo box does. Clearing Key
  // marks the key as used, so the control does not act on it as well.
  SetKeyPreview(true);
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    // Return is left to the focused control while OK is disabled, so an empty search cannot be
    // confirmed this way. The buttons are nullptr until a derived constructor has called
    // AddButtons.
    if (Key == VK_RETURN && FOk != nullptr && FOk->Enabled()) {
      Key = 0;
      FOk->Click();
    } else if (Key == VK_ESCAPE && FCancel != nullptr) {
      Key = 0;
      FCancel->Click();
    }
  };
  // A derived dialog that assigns its own OnShow replaces this handler and must call UpdateOK
  // itself.
  OnShow = [this](TObject*) { UpdateOK(); };
}

// Fills the derived class's button fields through the references and keeps the same pointers in
// the base, where the key handler needs them.
void TkvTextFindDialog::AddButtons(TButton*& aOK, TButton*& aCancel, const TRect& aOKBounds,
                                   const TRect& aCancelBounds) {
  aOK = new TButton(this);
  aOK->SetParent(this);
  aOK->SetCaption(u"&OK");
  aOK->SetBounds(aOKBounds.Left, aOKBounds.Top, aOKBounds.Width, aOKBounds.Height);
  aOK->ModalResult = mrOk;
  aOK->setDefault(true);
  aOK->SetEnabled(false);
  aCancel = new TButton(this);
  aCancel->SetParent(this);
  aCancel->SetCaption(u"&Cancel");
  aCancel->SetBounds(aCancelBounds.Left, aCancelBounds.Top, aCancelBounds.Width, aCancelBounds.Height);
  aCancel->ModalResult = mrCancel;
  FOk = aOK;
  FCancel = aCancel;
}

// The history changes only on OK. After Cancel the lists are as before, though the typed text
// stays in the boxes.
bool TkvTextFindDialog::Execute() {
  UpdateOK();
  const bool ok = ShowModal() == mrOk;
  if (ok) KeepHistory();
  return ok;
}

// ---- TkvFindDialog ----

TkvFindDialog::TkvFindDialog(TComponent* aOwner) : TkvTextFindDialog(aOwner, u"TkvFindDialog") {
  UseDialogFont(this);
  SetCaption(u"Search and find text");
  SetWidth(480);
  SetHeight(248);
  // The buttons come before the combo box is connected, because UpdateOK uses both.
  AddButtons(OkButton, CancelButton, {280, 170, 80, 35}, {378, 170, 80, 35});
  AboutBox = MakeAboutBox(this, this, {10, 8, 448, 160});
  FindImage = MakeImage(AboutBox, this, {4, 4, 64, 64});
  InformationLabel = MakeLabel(AboutBox, this,
                               u"Enter the text to search for, the search direction, and whether the search should "
                               u"be case-sensitive. Regular expressions can be used in searches.",
                               {88, 11, 348, 52}, false);
  InformationLabel->SetWordWrap(true);
  // The labels reach to the boxes they name, so that no font clips them.
  TextToFindLabel = MakeLabel(AboutBox, this, u"&Text to Find", {0, 82, 100, 20}, true);
  CaseSensitiveCheckBox = MakeCheck(AboutBox, this, u"Case-Sensitive", 14, 126, false);
  RegularExpressionCheckBox = MakeCheck(AboutBox, this, u"&Regular expression", 120, 126, false);
  TextComboBox = MakeCombo(AboutBox, this, {105, 82, 325, 26});
  // The buddy makes the label's underlined letter move the focus to the combo box.
  TextToFindLabel->setBuddy(TextComboBox);
  rgSearchDirection = MakeDirection(AboutBox, this, {253, 110, 177, 39});
  // Picking, editing and releasing a key all lead to UpdateOK. It only recomputes the enabled
  // state, so being called several times for one change does no harm.
  TextComboBox->OnChange = [this](TObject*) { UpdateOK(); };
  QObject::connect(TextComboBox, &QComboBox::editTextChanged, TextComboBox, [this](const QString&) { UpdateOK(); });
  TextComboBox->OnKeyUp = [this](TObject*, uint16_t&, TShiftState) { UpdateOK(); };
  // Replaces the base handler, hence the repeated UpdateOK. The focus is set at each showing,
  // since the dialog is reused and would otherwise keep the control last used.
  OnShow = [this](TObject*) {
    UpdateOK();
    TextComboBox->setFocus();
  };
}

void TkvFindDialog::SetSearchText(const std::u16string& Value) {
  TextComboBox->SetText(Value);
  UpdateOK();
}

// Spaces count as text; only an empty box disables OK.
void TkvFindDialog::UpdateOK() { OkButton->SetEnabled(!TextComboBox->Text().empty()); }

void TkvFindDialog::KeepHistory() {
  // The text is read before the list changes and written back afterwards, since inserting an item
  // can alter what the combo box shows.
  const std::u16string text = TextComboBox->Text();
  AddToTextHistory(TextComboBox->Items(), text);
  TextComboBox->SetText(text);
}

// ---- TkvReplaceDialog ----

TkvReplaceDialog::TkvReplaceDialog(TComponent* aOwner) : TkvTextFindDialog(aOwner, u"TkvReplaceDialog") {
  UseDialogFont(this);
  SetCaption(u"Find and Replace Text");
  SetWidth(580);
  SetHeight(350);
  AddButtons(OkButton, CancelButton, {395, 284, 75, 25}, {477, 284, 75, 25});
  AboutBox = MakeAboutBox(this, this, {10, 8, 551, 270});
  ReplaceImage = MakeImage(AboutBox, this, {12, 30, 24, 24});
  InformationLabel = MakeLabel(AboutBox, this,
                               u"Enter the text to search and replace, the search direction, and whether the search "
                               u"should be case-sensitive. Use the other two check boxes to indicate whether all "
                               u"occurrences should be replaced, or just one, and whether to have the dialog "
                               u"displayed for every replace operation.",
                               {88, 26, 450, 80}, false);
  InformationLabel->SetWordWrap(true);
  TextToFind = MakeLabel(AboutBox, this, u"Text to &Find", {0, 110, 100, 20}, true);
  ReplaceLabel = MakeLabel(AboutBox, this, u"&Replace With", {0, 152, 100, 20}, true);
  SearchComboBox = MakeCombo(AboutBox, this, {104, 110, 430, 26});
  ReplaceComboBox = MakeCombo(AboutBox, this, {104, 152, 430, 26});
  TextToFind->setBuddy(SearchComboBox);
  ReplaceLabel->setBuddy(ReplaceComboBox);
  CaseSensitiveCheckBox = MakeCheck(AboutBox, this, u"Case-Sensitive", 200, 210, false);
  rgSearchDirection = MakeDirection(AboutBox, this, {329, 194, 166, 39});
  // With both options ticked at first, a run asks at each occurrence and goes on through the text.
  PromptOnReplaceCheckBox = MakeCheck(AboutBox, this, u"Prompt On Replace", 200, 240, true);
  ReplaceAllCheckBox = MakeCheck(AboutBox, this, u"Replace All Occurrences", 342, 240, true);
  // The replacement box has no such handler, because its content does not affect OK.
  SearchComboBox->OnChange = [this](TObject*) { UpdateOK(); };
  QObject::connect(SearchComboBox, &QComboBox::editTextChanged, SearchComboBox,
                   [this](const QString&) { UpdateOK(); });
  OnShow = [this](TObject*) {
    UpdateOK();
    SearchComboBox->setFocus();
  };
}

void TkvReplaceDialog::SetSearchText(const std::u16string& Value) {
  SearchComboBox->SetText(Value);
  UpdateOK();
}

// An empty replacement is accepted, which deletes each replaced occurrence.
void TkvReplaceDialog::UpdateOK() { OkButton->SetEnabled(!SearchComboBox->Text().empty()); }

void TkvReplaceDialog::KeepHistory() {
  // Each box has its own list, so search texts and replacements do not mix.
  for (TComboBox* box : {SearchComboBox, ReplaceComboBox}) {
    const std::u16string text = box->Text();
    AddToTextHistory(box->Items(), text);
    box->SetText(text);
  }
}

// ---- TkvConfirmReplaceDialog ----

TkvConfirmReplaceDialog::TkvConfirmReplaceDialog(TComponent* aOwner)
    : TkvDialogForm(aOwner, u"TkvConfirmReplaceDialog") {
  UseDialogFont(this);
  SetWidth(340);
  SetHeight(142);
  lblConfirmation = MakeLabel(this, this, u"Confirm Replace", {78, 12, 250, 48}, false);
  lblConfirmation->SetWordWrap(true);
  Image1 = MakeImage(this, this, {4, 4, 64, 64});
  // Each row points to the field that receives its button, so a new answer needs one more row and
  // a wider form. The buttons start at 8, 87, 166 and 245, and the last ends at 320 in a form 340
  // wide.
  struct TSpec {
    TButton** Button;
    const char16_t* Caption;
    TModalResult Result;
  } specs[] = {{&btnReplace, u"&Yes", mrYes},
               {&btnSkip, u"&No", mrNo},
               {&btnCancel, u"&Cancel", mrCancel},
               {&btnReplaceAll, u"Yes to &all", mrYesToAll}};
  int32_t left = 8;
  for (const TSpec& s : specs) {
    TButton* b = new TButton(this);
    b->SetParent(this);
    b->SetCaption(s.Caption);
    b->SetBounds(left, 78, 75, 23);
    b->ModalResult = s.Result;
    *s.Button = b;
    left += 79;
  }
  // Return answers Yes. This has to follow the loop, which creates the button.
  btnReplace->setDefault(true);
  SetKeyPreview(true);
  OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    // Esc goes through the Cancel button, so it gives mrCancel and stops the run.
    if (Key == VK_ESCAPE) {
      Key = 0;
      btnCancel->Click();
    }
  };
}

void TkvConfirmReplaceDialog::PrepareShow(const TRect& AEditorRect, int32_t X, int32_t Y1, int32_t Y2,
                                          const std::u16string& AReplaceText) {
  // The text in place of the one placeholder (a "%" in it stays as it is).
  lblConfirmation->SetCaption(u"Replace this occurence of \"" + AReplaceText + u"\"?");
  // Passes the current width and height, so the dialog is moved but not resized.
  const TRect r = ConfirmReplaceBounds(AEditorRect, X, Y1, Y2, Width(), Height());
  SetBounds(r.Left, r.Top, r.Width, r.Height);
}

// ---- the editors' dialogs ----

namespace {

// A find or replace dialog as the editors see it.
class TEditorSearchDialog : public IkvTextSearchDialog {
 public:
  // The kind of dialog is chosen here once; every other method goes through the base class. For a
  // find dialog ReplaceText() therefore gives the base's empty string.
  TEditorSearchDialog(TComponent* aOwner, bool aReplace) {
    if (aReplace)
      FDialog = std::make_unique<TkvReplaceDialog>(aOwner);
    else
      FDialog = std::make_unique<TkvFindDialog>(aOwner);
  }
  bool Execute() override { return FDialog->Execute(); }
  std::u16string SearchText() override { return FDialog->GetSearchText(); }
  void SetSearchText(const std::u16string& Value) override { FDialog->SetSearchText(Value); }
  std::u16string ReplaceText() override { return FDialog->GetReplaceText(); }
  bool CaseSensitive() override { return FDialog->GetCaseSensitive(); }
  bool SearchBackwards() override { return FDialog->GetSearchBackwards(); }

 private:
  std::unique_ptr<TkvTextFindDialog> FDialog;
};

}  // namespace

void InstallEditorSearchDialogs() {
  // Each call makes a separate dialog, so its options and history belong to whoever asked for it.
  SetTextSearchDialogMaker([](TComponent* aOwner, bool aReplace) -> std::unique_ptr<IkvTextSearchDialog> {
    return std::make_unique<TEditorSearchDialog>(aOwner, aReplace);
  });
  // One confirmation for every editor, made at its first use.
  SetConfirmReplaceAsker([](TComponent*, const TRect& aEditorRect, int32_t X, int32_t Y1, int32_t Y2,
                            const std::u16string& aSearch) {
    static TkvConfirmReplaceDialog* dialog = nullptr;
    // It has no owner because all editors share it; owned by the first one, it would be destroyed
    // with that editor while the static pointer remained.
    if (dialog == nullptr) dialog = new TkvConfirmReplaceDialog(nullptr);  // lives to the end of the process
    dialog->PrepareShow(aEditorRect, X, Y1, Y2, aSearch);
    // Turns the modal result into the editors' own answer. Closing the window without a button
    // falls to the default and stops the run.
    switch (dialog->ShowModal()) {
      case mrYes:
        return raReplace;
      case mrNo:
        return raSkip;
      case mrYesToAll:
        return raReplaceAll;
      default:
        return raCancel;
    }
  });
}
