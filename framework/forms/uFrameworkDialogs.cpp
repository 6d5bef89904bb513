// The progress, warning, splash and input dialogs (see uFrameworkDialogs.h).
#include "framework/forms/uFrameworkDialogs.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTableView>
#include <QTextCharFormat>

#include <algorithm>
#include <climits>
#include <filesystem>

#include "framework/business/uFrameworkFunctions.h"
#include "platform/core/zqbsysutils.h"
#include "platform/gui/zqbdialogs.h"
#include "platform/gui/zqbqtconvert.h"

namespace {

// A whole number in Text (blanks around it allowed), or false.
bool ParseWholeNumber(const std::u16string& Text, int64_t& Value) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] == u' ') ++b;
  while (e > b && Text[e - 1] == u' ') --e;
  // Empty or all-blank text is no number; Value stays untouched here.
  if (b == e) return false;
  const bool negative = Text[b] == u'-';
  if (negative || Text[b] == u'+') ++b;
  // A lone sign fails, and so do more than ten digits. The limit keeps v at 9,999,999,999 or less,
  // far inside int64_t, so the loop needs no overflow check; leading zeros count towards the ten.
  if (b == e || e - b > 10) return false;
  int64_t v = 0;
  for (size_t i = b; i < e; ++i) {
    if (Text[i] < u'0' || Text[i] > u'9') return false;
    v = v * 10 + (Text[i] - u'0');
  }
  Value = negative ? -v : v;
  // Value is already written when the range test fails: "2147483648" stores that number and
  // returns false. Callers must therefore use Value only after a true result.
  return Value >= INT32_MIN && Value <= INT32_MAX;
}

std::u16string WholeNumberText(int64_t V) { return ZQBFromUtf8(std::to_string(V)); }

// A calendar's day names drawn whole in its day columns, at its size and
// font: no week-number column, so that the seven days share the width, and
// the names' font made smaller, down to 7 points, until the widest short
// name of the calendar's locale fits in a column beside the item's text
// margins; where even that is too wide, the names' first letters.
void FitDayNames(QCalendarWidget* aCalendar) {
  // Works from the calendar's current width, font and style, so the caller sets bounds and font
  // first.
  aCalendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  const auto* view = aCalendar->findChild<QTableView*>();
  const int frame = view != nullptr ? view->frameWidth() : 2;
  // Qt's item views keep this focus margin plus one pixel on each side of an item's text, so the
  // same amount is taken off the column here.
  const int margin = aCalendar->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, aCalendar) + 1;
  // The division is between integers and drops the remainder: at 225 pixels with a frame of 1 a
  // column has 223 / 7 = 31 pixels, and a margin of 3 leaves 25 for the name.
  const qreal room = (aCalendar->width() - 2 * frame) / 7 - 2 * margin;
  QFont font = aCalendar->font();
  // A font sized in pixels reports a point size of -1. It skips the loop, as does one already
  // below 7 points, and ends at the single letters.
  for (int size = font.pointSize(); size >= 7; --size) {
    font.setPointSize(size);
    // In fractions of a pixel, as the item delegate lays the text out.
    const QFontMetricsF metrics(font);
    qreal widest = 0;
    for (int day = Qt::Monday; day <= Qt::Sunday; ++day)
      widest = std::max(widest, metrics.horizontalAdvance(aCalendar->locale().dayName(day, QLocale::ShortFormat)));
    if (widest <= room) {
      QTextCharFormat header = aCalendar->headerTextFormat();
      // Only the properties set explicitly on the font go into the header format; the others stay
      // unset there.
      header.setFont(font, QTextCharFormat::FontPropertiesSpecifiedOnly);
      aCalendar->setHeaderTextFormat(header);
      return;
    }
  }
  aCalendar->setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
}

int32_t EditNumber(const TLabeledEdit* Edit, const char16_t* Name) {
  int64_t v = 0;
  const std::u16string text = Edit->Text();
  // An empty box fails too, since the parser rejects text without digits. After a true result the
  // value is known to fit 32 bits, so the cast below loses nothing.
  if (!ParseWholeNumber(text, v))
    throw EConvertError(u"'" + text + u"' is not a valid whole number (" + Name + u")");
  return int32_t(v);
}

}  // namespace

// ---- text input ----

TkvStringInputForm::TkvStringInputForm(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvStringInputForm") {
  SetCaption(u"Data Entry:");
  SetBorderStyle(bsSizeToolWin);
  SetClientWidth(680);
  SetClientHeight(70);
  memEnteredText = new TMemo(this);
  memEnteredText->SetParent(this);
  memEnteredText->setFrameShape(QFrame::NoFrame);
  memEnteredText->SetBounds(10, 10, 570, 40);
  TFont font = memEnteredText->Font();
  font.Size = 14;
  font.Style = 0;
  memEnteredText->SetFont(font);
  // Anchored on all four sides, the box follows the window when SetMultiline or the user changes
  // its size.
  memEnteredText->SetAnchors(akLeft | akTop | akRight | akBottom);
  sbGo = new TkvButton(this);
  sbGo->SetParent(this);
  sbGo->SetCaption(u"&Go");
  sbGo->SetBounds(590, 10, 80, sbGo->Height());
  sbGo->SetAnchors(akTop | akRight);
  sbGo->OnClick = [this](TObject*) { SetModalResult(mrOk); };
  sbGo->SetDefault(true);
  // Comes last because it works on the memo, its font and the window's height, all of which must
  // exist by now. It also installs the memo's key handler.
  SetMultiline(false);
}

// Can be called again at any time before showing: it sets wrapping, key handling and window height
// for the chosen mode.
void TkvStringInputForm::SetMultiline(bool Value) {
  FMultiline = Value;
  memEnteredText->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
  // A single line takes Enter as Go.
  memEnteredText->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    // The mode is read at each key press. In multi-line mode Enter passes through to the memo as a
    // line break; in single-line mode the key is zeroed to mark it as used up.
    if (!FMultiline && Key == VK_RETURN) {
      Key = 0;
      SetModalResult(mrOk);
    }
  };
  SetClientHeight(Value ? 300 : 50);
  if (Value) return;
  // One line of the 14-point text, whole: the box and, when it needs
  // more, the window grow to it (the box keeps its 10-pixel margins).
  const QFontMetrics metrics(memEnteredText->font());
  // Adds up all that surrounds one line: the document's margin above and below, the frame on both
  // sides, and 2 spare pixels.
  const int32_t line = int32_t(metrics.lineSpacing() + 2 * memEnteredText->document()->documentMargin() +
                               memEnteredText->frameWidth() * 2) + 2;
  if (memEnteredText->Height() < line) {
    // The 20 are the margins above and below the box. A line of 34 pixels gives a window of 54,
    // while one of 28 leaves it at 50 and only the box grows.
    SetClientHeight(std::max<int32_t>(50, line + 20));
    memEnteredText->SetHeight(line);
  }
}

std::u16string TkvStringInputForm::Execute(const std::u16string& aCaption, const std::u16string& aSuggestion) {
  SetCaption(aCaption);
  memEnteredText->SetText(aSuggestion);
  // An empty result can mean a cancelled dialog or an emptied box; a caller who must tell them
  // apart needs the modal result.
  if (ShowModal() != mrOk) return u"";
  return EnteredText();
}

// ---- whole number ----

TkvSpinEditForm::TkvSpinEditForm(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvSpinEditForm") {
  SetCaption(u"Pick a whole number");
  SetHint(u"Use up & down arrow keys to select & [Enter] to close");
  SetBorderStyle(bsSizeable);
  SetClientWidth(190);
  SetClientHeight(102);
  SpinEdit = new TSpinEdit(this);
  SpinEdit->SetParent(this);
  SpinEdit->SetBounds(4, 6, 100, 29);
  SpinEdit->SetIncrement(1);
  SpinEdit->SetValue(1);
  TFont font = SpinEdit->Font();
  font.Size = 14;
  SpinEdit->SetFont(font);
  SpinEdit->SetShowHint(true);
  SpinEdit->SetAnchors(akLeft | akTop | akRight);
  btnGo = new TkvButton(this);
  btnGo->SetParent(this);
  btnGo->SetBounds(114, 6, 60, btnGo->Height());
  btnGo->SetAnchors(akTop | akRight);
  btnGo->OnClick = [this](TObject* s) { GoClick(s); };
  btnGo->SetDefault(true);
  // Enter goes through GoClick rather than setting the modal result directly, so the range notice
  // appears for the keyboard as it does for the button.
  SpinEdit->OnKeyDown = [this](TObject* s, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN) {
      Key = 0;
      GoClick(s);
    }
  };
  // With key preview the form sees keys before the focused control, so the same handler serves
  // Enter wherever the focus is. The handler is copied here; a later change to the box's handler
  // does not reach the form.
  SetKeyPreview(true);
  OnKeyDown = SpinEdit->OnKeyDown;
}

void TkvSpinEditForm::SetMaxValue(int32_t Value) {
  // The limit is kept here as well as in the box, because GoClick compares the typed number with
  // it to word the notice.
  FMaxValue = Value;
  SpinEdit->SetMaxValue(Value);
}

void TkvSpinEditForm::SetMinValue(int32_t Value) {
  FMinValue = Value;
  SpinEdit->SetMinValue(Value);
}

void TkvSpinEditForm::GoClick(TObject*) {
  // The box takes whatever is typed; the notice tells what comes back.
  SpinEdit->interpretText();
  // The number as typed is needed for the notice, as Value() gives the one within the range. With
  // a range of 1 to 10, typing 25 reports 25 as too large and 10 as returned.
  const int32_t typed = SpinEdit->TypedValue();
  // Equal limits mean that no range is set, so neither notice appears; a new form starts that way,
  // with both at 0.
  if (FMinValue != FMaxValue && typed > FMaxValue)
    ShowTimedMessageFmt(u"%d exceeds maximum allowed (%d), %d returned ...", {typed, FMaxValue, FMaxValue});
  else if (FMinValue != FMaxValue && typed < FMinValue)
    ShowTimedMessageFmt(u"%d below minimum allowed (%d), %d returned ...", {typed, FMinValue, FMinValue});
  SpinEdit->SetValue(SpinEdit->Value());
  SetModalResult(mrOk);
}

int32_t TkvSpinEditForm::Execute(const std::u16string& aCaption, int32_t aValue, int32_t aMin, int32_t aMax) {
  if (!aCaption.empty()) SetCaption(aCaption);
  // The limits go in before the value, so that the value meets the range of this call and not that
  // of an earlier one.
  SetMinValue(aMin);
  SetMaxValue(aMax);
  SetIntegerValue(aValue);
  // Since -1 reports a dialog not closed by OK, it is unambiguous only for ranges that do not
  // contain -1.
  if (ShowModal() != mrOk) return -1;
  return IntegerValue();
}

// ---- date picker ----

TkvDatePickerForm::TkvDatePickerForm(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvDatePickerForm") {
  SetCaption(u"Date Picker");
  TFont font = Font();
  font.Style = 0;
  SetFont(font);
  DateEdit = new TDateEdit(this);
  DateEdit->SetParent(this);
  DateEdit->SetBounds(4, 4, 189, DateEdit->Height());
  DateEdit->SetHint(u"Type in date & press [ENTER] to return to main program");
  DateEdit->SetShowHint(true);
  Calendar = new TDateNavigator(this);
  Calendar->SetParent(this);
  Calendar->SetBounds(4, 38, 225, 203);
  TFont calendarFont = Calendar->Font();
  calendarFont.Size = 10;
  calendarFont.Style = 0;
  Calendar->SetFont(calendarFont);
  // Must follow SetBounds and SetFont, since the fit is measured from the calendar's width and
  // font.
  FitDayNames(Calendar);
  Calendar->SetHint(u"Press [Enter], or [DoubleClick] on a date to close this window");
  Calendar->SetShowHint(true);
  sbGo = new TkvButton(this);
  sbGo->SetParent(this);
  sbGo->SetBounds(200, 4, 40, sbGo->Height());
  sbGo->OnClick = [this](TObject*) { SetModalResult(mrOk); };
  sbGo->SetDefault(true);
  SetClientHeight(245);
  // With the calendar 225 pixels wide this gives 243, which leaves 3 pixels to the right of the Go
  // button, whose right edge is at 240.
  SetClientWidth(Calendar->Width() + 18);
  // The two show one date.
  Calendar->OnClick = [this](TObject*) { DateEdit->SetDate(Calendar->Date()); };
  DateEdit->OnChange = [this](TObject*) {
    // The comparison ends the round trip: a click on the calendar writes the edit, and the change
    // that follows finds both dates equal and does not write the calendar again.
    if (Calendar->Date() != DateEdit->Date()) Calendar->SetDate(DateEdit->Date());
  };
  // Copies the date before closing, because Execute reads its result from the edit and not from
  // the calendar.
  Calendar->OnDblClick = [this](TObject*) {
    DateEdit->SetDate(Calendar->Date());
    SetModalResult(mrOk);
  };
  DateEdit->OnKeyDown = [this](TObject*, uint16_t& Key, TShiftState) {
    if (Key == VK_RETURN) {
      Key = 0;
      SetModalResult(mrOk);
    }
  };
}

void TkvDatePickerForm::SetDate(double Value) {
  // The calendar is set first, so that a change event from the edit on the next line already finds
  // the same date there.
  Calendar->SetDate(Value);
  DateEdit->SetDate(Value);
}

double TkvDatePickerForm::Execute(double aDate) {
  SetDate(aDate);
  // Cancelling returns the caller's own value and not the edit's, so a date changed and then
  // abandoned has no effect.
  if (ShowModal() != mrOk) return aDate;
  return Date();
}

// ---- folder picker ----

TkvDirectorySelector::TkvDirectorySelector(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvDirectorySelector") {
  SetWidth(400);
  // Leaves 200 pixels of the screen's height free but never goes below 200: a screen 1080 high
  // gives 880, one 350 high gives 200.
  SetHeight(std::max(200, Screen()->Height() - 200));
  SetBorderWidth(8);
  fPanel = new TPanel(this);
  fPanel->SetParent(this);
  fPanel->SetHeight(50);
  fPanel->SetAlign(alTop);
  fPanel->SetBevelOuter(TPanel::bvNone);
  fPanel->SetCaption(u"  Directory Selector ");
  fPanel->Alignment = taLeftJustify;
  TFont panelFont = fPanel->Font();
  panelFont.Name = u"Trebuchet MS";
  panelFont.Size = 14;
  panelFont.Style = 0;
  fPanel->SetFont(panelFont);
  btnCancel = new TkvButton(this);
  btnCancel->SetParent(fPanel);
  btnCancel->SetCaption(u"C&ancel");
  btnCancel->SetBounds(220, 12, 70, btnCancel->Height());
  // The choice is recorded in OKClicked beside the modal result, and Execute looks only at this
  // flag.
  btnCancel->OnClick = [this](TObject*) {
    OKClicked = false;
    SetModalResult(mrCancel);
  };
  btnCancel->Cancel = true;
  btnGo = new TkvButton(this);
  btnGo->SetParent(fPanel);
  btnGo->SetBounds(295, 12, 70, btnGo->Height());
  btnGo->OnClick = [this](TObject*) {
    OKClicked = true;
    SetModalResult(mrOk);
  };
  btnGo->SetDefault(true);
  fMemo = new TMemo(this);
  fMemo->SetParent(this);
  fMemo->SetHeight(46);
  fMemo->SetAlign(alBottom);
  fMemo->setFrameShape(QFrame::NoFrame);
  TFont small = fMemo->Font();
  small.Size = 10;
  small.Style = 0;
  fMemo->SetFont(small);
  ShellTree = new TShellFolderTree(this);
  ShellTree->SetParent(this);
  ShellTree->SetAlign(alClient);
  ShellTree->SetFont(small);
  ShellTree->setFrameShape(QFrame::NoFrame);
  ShellTree->setIndentation(19);
  // A pick in the tree replaces whatever was typed in the memo. The memo is the one source of the
  // result, so a path typed after the pick wins.
  ShellTree->OnChange = [this](TObject*) { fMemo->SetText(ShellTree->SelectedPath()); };
}

void TkvDirectorySelector::SetSelectedPath(const std::u16string& Value) {
  ShellTree->SetSelectedPath(Value);
  // Written after the tree, so the memo ends up with exactly the given path even if selecting it
  // made the tree's OnChange write its own text.
  fMemo->SetText(Value);
}

std::u16string TkvDirectorySelector::Execute(const std::u16string& aFolder) {
  // Cleared on every call, so an OK from an earlier showing cannot count when this one is closed
  // by Escape or the window frame.
  OKClicked = false;
  SetSelectedPath(aFolder);
  ShowModal();
  return OKClicked ? SelectedPath() : u"";
}

// ---- radio choice ----

TkvRadioGroupForm::TkvRadioGroupForm(TComponent* aOwner, const std::vector<std::u16string>& aRadioList)
    : TkvDialogForm(aOwner, u"TkvRadioGroupForm") {
  SetWidth(650);
  // Build puts the 80-pixel OK button 20 pixels beyond the group's width, so 530 needs 630 of the
  // window's 650 pixels.
  Build(aRadioList, 530);
}

TkvRadioGroupForm::TkvRadioGroupForm(TComponent* aOwner, const TStringList& aList)
    : TkvDialogForm(aOwner, u"TkvRadioGroupForm") {
  SetWidth(350);
  // The message comes before any control is built, and the list is still used in full: the limit
  // of 30 warns but does not cut.
  if (aList.Count() > 30)
    ShowMessage(u"The list being used for selection is very long, all the items may not fit on the screen");
  std::vector<std::u16string> texts;
  for (int32_t i = 0; i < aList.Count(); ++i) texts.push_back(aList.Strings(i));
  Build(texts, 230);
}

void TkvRadioGroupForm::Build(const std::vector<std::u16string>& aTexts, int32_t aWidth) {
  RadioGroup = new TRadioGroup(this);
  RadioGroup->SetParent(this);
  RadioGroup->SetCaption(u"Please select a choice:");
  TFont font = RadioGroup->Font();
  font.Name = u"Tahoma";
  font.Size = 10;
  RadioGroup->SetFont(font);
  btnOK = new TBitBtn(this);
  btnOK->SetParent(this);
  btnOK->SetCaption(u"&OK");
  TFont bold = btnOK->Font();
  bold.Name = u"Tahoma";
  bold.Size = 8;
  bold.Style = fsBold;
  btnOK->SetFont(bold);
  btnOK->SetBounds(aWidth + 20, 11, 80, 40);
  // Stays disabled until an entry is selected, by a click or by SetSelectedItem, so that OK
  // normally comes with a choice.
  btnOK->SetEnabled(false);
  btnOK->OnClick = [this](TObject*) { SetModalResult(mrOk); };
  btnOK->SetDefault(true);
  RadioGroup->OnClick = [this](TObject*) { btnOK->SetEnabled(RadioGroup->ItemIndex() >= 0); };
  RadioGroup->Items().Clear();
  for (const std::u16string& t : aTexts) RadioGroup->Items().Add(t);
  // Allows 25 pixels for each entry and 25 more for the group itself: four entries make a group of
  // 125 and a client height of 150.
  const int32_t height = int32_t(aTexts.size()) * 25 + 25;
  RadioGroup->SetBounds(8, 8, aWidth, height);
  SetClientHeight(height + 25);
}

void TkvRadioGroupForm::SetSelectedItem(int32_t Value) {
  RadioGroup->SetItemIndex(Value);
  // Sets the button here too, so that its state does not depend on whether selecting by code
  // raises the group's OnClick. An index of -1 disables it again.
  btnOK->SetEnabled(RadioGroup->ItemIndex() >= 0);
}

std::u16string TkvRadioGroupForm::SelectedString() const {
  const int32_t i = RadioGroup->ItemIndex();
  // The upper bound matters because Items() is open to change, and the index may then lie past the
  // end of the list.
  return i < 0 || i >= RadioGroup->Items().Count() ? u"" : RadioGroup->Items().Strings(i);
}

int32_t TkvRadioGroupForm::Execute() { return ShowModal() == mrOk ? SelectedItem() : -1; }

// ---- height and width ----

int32_t RatioPartner(const std::u16string& Text, int32_t Ref, int32_t Other) {
  int64_t v = 0;
  // -1 tells the key handlers to leave the other box alone, as while a box is empty during typing.
  // It also keeps a Ref of 0 out of the division.
  if (!ParseWholeNumber(Text, v) || v <= 0 || Ref <= 0) return -1;
  // Multiplies before dividing, in 64 bits, so that precision is kept and the product cannot
  // overflow. With a height of 480 to a width of 640, typing 100 gives 64000 / 480 = 133; results
  // past the 32-bit maximum are capped there.
  return int32_t(std::min<int64_t>(INT32_MAX, v * int64_t(Other) / Ref));
}

TkvHeightWidthForm::TkvHeightWidthForm(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvHeightWidthForm") {
  SetWidth(310);
  SetHeight(160);
  auto digits = [](TLabeledEdit* e) {
    // The pattern admits no sign or blank, but does admit an empty box, which the getters then
    // reject with an exception. The edit is the validator's parent and deletes it.
    e->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), e));
  };
  leHeight = new TLabeledEdit(this);
  leHeight->SetParent(this);
  leHeight->EditLabel()->SetCaption(u"Height");
  leHeight->SetBounds(12, 28, 120, 21);
  digits(leHeight);
  leWidth = new TLabeledEdit(this);
  leWidth->SetParent(this);
  leWidth->EditLabel()->SetCaption(u"Width");
  leWidth->SetBounds(13, 74, 120, 21);
  digits(leWidth);
  btnOK = new TButton(this);
  btnOK->SetParent(this);
  btnOK->SetCaption(u"OK");
  btnOK->ModalResult = mrOk;
  btnOK->SetBounds(211, 9, 75, 25);
  btnCancel = new TButton(this);
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"Cancel");
  btnCancel->ModalResult = mrCancel;
  btnCancel->SetBounds(211, 40, 75, 25);
  // Key release is used because the box then already holds the typed character, which the handlers
  // read through Text().
  leHeight->OnKeyUp = [this](TObject* s, uint16_t& k, TShiftState sh) { HeightKeyUp(s, k, sh); };
  leWidth->OnKeyUp = [this](TObject* s, uint16_t& k, TShiftState sh) { WidthKeyUp(s, k, sh); };
}

// Raises when the box holds no whole number, so callers read it after Execute returned true and
// must be ready for the exception.
int32_t TkvHeightWidthForm::SelectedHeight() const { return EditNumber(leHeight, u"Height"); }
int32_t TkvHeightWidthForm::SelectedWidth() const { return EditNumber(leWidth, u"Width"); }

void TkvHeightWidthForm::SetSelectedHeight(int32_t Value) {
  leHeight->SetText(WholeNumberText(Value));
  // Only the two setters change the reference pair; typing never does. Both sides must be set
  // before the ratio means anything.
  RefHeight = Value;
}

void TkvHeightWidthForm::SetSelectedWidth(int32_t Value) {
  leWidth->SetText(WholeNumberText(Value));
  RefWidth = Value;
}

void TkvHeightWidthForm::HeightKeyUp(TObject*, uint16_t&, TShiftState) {
  // Calculates from the stored pair and not from the other box, so truncation does not build up:
  // after 100 gave 133, typing 480 brings back exactly 640. Writing the other box raises no key
  // release, so the two handlers do not set each other off.
  const int32_t w = RatioPartner(leHeight->Text(), RefHeight, RefWidth);
  if (w >= 0) leWidth->SetText(WholeNumberText(w));
}

void TkvHeightWidthForm::WidthKeyUp(TObject*, uint16_t&, TShiftState) {
  const int32_t h = RatioPartner(leWidth->Text(), RefWidth, RefHeight);
  if (h >= 0) leHeight->SetText(WholeNumberText(h));
}

bool TkvHeightWidthForm::Execute() { return ShowModal() == mrOk; }

// ---- warning with countdown ----

TkvWarningForm::TkvWarningForm(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvWarningForm") {
  SetWidth(400);
  SetHeight(169);
  TFont font = Font();
  font.Size = 10;
  SetFont(font);
  lbCaption = new TLabel(this);
  lbCaption->SetParent(this);
  lbCaption->SetAutoSize(false);
  lbCaption->SetBounds(16, 8, 361, 57);
  lbCaption->setAlignment(Qt::AlignCenter);
  lbCaption->SetWordWrap(true);
  TFont labelFont = lbCaption->Font();
  labelFont.Name = u"Tahoma";
  labelFont.Size = 12;
  lbCaption->SetFont(labelFont);
  lbCaption->SetCaption(u"Continue with action?\n\r... will continue unless you press cancel.");
  ProgressBar = new TProgressBar(this);
  ProgressBar->SetParent(this);
  ProgressBar->SetBounds(8, 72, 377, 33);
  ProgressBar->SetMin(0);
  ProgressBar->SetMax(100);
  ProgressBar->Smooth = true;
  ProgressBar->Step = 1;
  btnOK = new TButton(this);
  btnOK->SetParent(this);
  btnOK->SetCaption(u"&OK");
  btnOK->SetBounds(222, 112, 75, 25);
  btnOK->OnClick = [this](TObject*) {
    OKClicked = true;
    SetModalResult(mrOk);
  };
  btnOK->SetDefault(true);
  btnCancel = new TButton(this);
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->SetBounds(310, 112, 75, 25);
  btnCancel->OnClick = [this](TObject*) {
    OKClicked = false;
    SetModalResult(mrCancel);
  };
  btnCancel->Cancel = true;
  MainTimer = new TTimer(this);
  MainTimer->SetInterval(20000);
  MainTimer->OnTimer = [this](TObject*) {
    // Makes the timer fire once per countdown. The visibility test below keeps a tick that arrives
    // while the dialog is hidden from leaving an OK behind.
    MainTimer->SetEnabled(false);
    if (!isVisible()) return;
    OKClicked = true;
    SetModalResult(mrOk);
  };
  ProgressTimer = new TTimer(this);
  ProgressTimer->SetInterval(100);
  ProgressTimer->OnTimer = [this](TObject*) { ProgressBar->StepBy(1); };
  // Each showing starts with an empty bar and no OK, so the same form can be used for several
  // warnings.
  OnShow = [this](TObject*) {
    ProgressBar->SetPosition(0);
    OKClicked = false;
  };
}

bool TkvWarningForm::OK(const std::u16string& aWarning, int32_t aDuration) {
  lbCaption->SetCaption(aWarning);
  // A duration of zero or less becomes one second, as the intervals need a positive value.
  const int32_t seconds = std::max(1, aDuration);
  MainTimer->SetInterval(seconds * 1000);
  MainTimer->SetEnabled(true);
  // One hundredth of the whole time, to match the bar's 100 single steps: 5 seconds give a tick
  // every 50 ms, and 100 ticks fill the bar as the main timer ends.
  ProgressTimer->SetInterval(seconds * 10);
  ProgressTimer->SetEnabled(true);
  ShowModal();
  // Both timers are stopped after every way of closing, so a countdown cut short by a button
  // cannot run on behind the caller.
  MainTimer->SetEnabled(false);
  ProgressTimer->SetEnabled(false);
  return OKClicked;
}

// ---- progress ----

TkvProgressForm::TkvProgressForm(TComponent* aOwner) : TkvDialogForm(aOwner, u"TkvProgressForm") {
  SetBorderStyle(bsToolWindow);
  SetBorderIcons(false);
  Position = poScreenCenter;
  SetWidth(300);
  SetClientHeight(56);
  ProgressBar = new TProgressBar(this);
  ProgressBar->SetParent(this);
  ProgressBar->SetHeight(25);
  ProgressBar->SetAlign(alTop);
  ProgressBar->Step = 1;
  ProgressBar->Smooth = true;
  ProgressBar->SetMin(0);
  ProgressBar->SetMax(100);
  btnCancel = new TButton(this);
  btnCancel->SetParent(this);
  btnCancel->SetCaption(u"&Cancel");
  btnCancel->SetBounds(210, 32, 75, 22);
  TFont font = btnCancel->Font();
  font.Size = 7;
  btnCancel->SetFont(font);
  btnCancel->OnClick = [this](TObject*) {
    // Set here because the close handler marks a cancel only during a run; outside one, as with
    // Progress, the button itself must do it.
    FFCancel = true;
    Close();
  };
  lbElapsed = new TLabel(this);
  lbElapsed->SetParent(this);
  lbElapsed->SetBounds(8, 36, 195, 16);
  lbElapsed->SetVisible(false);
  // During a run a click on the window does not close it; any other way
  // of closing it (Escape, the window manager) is a Cancel.
  OnClick = [this](TObject*) {
    if (!FRunning) Close();
  };
  OnClose = [this](TObject*, TCloseAction&) {
    // Outside a run closing is not a cancel, since Progress closes the window by itself at 100
    // percent.
    if (FRunning) FFCancel = true;
  };
}

void TkvProgressForm::keyPressEvent(QKeyEvent* E) {
  if (E->key() == Qt::Key_Escape && E->modifiers() == Qt::NoModifier) {
    // Sets the flag before closing, as the button does, so Escape also cancels outside a run.
    // Escape with a modifier goes on to the base class.
    FFCancel = true;
    Close();
    E->accept();
    return;
  }
  TkvDialogForm::keyPressEvent(E);
}

void TkvProgressForm::BeginRun(const std::u16string& aCaption) {
  FRunning = true;
  // A cancel from the run before would otherwise make the first RunStep return false.
  FFCancel = false;
  SetCaption(aCaption);
  lbElapsed->SetCaption(u"");
  lbElapsed->SetVisible(true);
  ProgressBar->SetMin(0);
  ProgressBar->SetMax(100);
  ProgressBar->SetPosition(0);
}

bool TkvProgressForm::RunStep(int32_t aPercentDone, uint32_t aElapsedMs, uint32_t aShowAfterMs) {
  // Without a run there is nothing to stop, so the answer is to go on.
  if (!FRunning) return true;
  // The window appears only after the delay, so short runs never flash it. The test of FFCancel
  // keeps a window the user has closed from coming back on the next step.
  if (!FFCancel && !isVisible() && aElapsedMs >= aShowAfterMs) {
    Position = poMainFormCenter;
    // Must come before Show, because Qt does not apply a change of modality to a window that is
    // already visible.
    setWindowModality(Qt::ApplicationModal);
    Show();
    raise();
  }
  if (isVisible()) {
    lbElapsed->SetCaption(Format(u"Elapsed: %s secs", {FormatFloat(u"0.0", aElapsedMs / 1000.0)}));
    // Both 0 and 100 count as no percentage, so the bar is set to busy for them. The maximum is
    // set again on every step with a percentage, as a busy step before may have left it at 0.
    if (aPercentDone > 0 && aPercentDone < 100) {
      ProgressBar->SetMax(100);
      ProgressBar->SetPosition(aPercentDone);
    } else {
      // No percentage: a busy bar.
      ProgressBar->SetMin(0);
      // Equal limits of 0 are what makes a Qt progress bar show a busy indicator.
      ProgressBar->SetMax(0);
    }
  }
  // Painting and timers go on; input reaches only this window (modal) once
  // it shows, and waits in the queue before that.
  ProcessRunEvents(isVisible());
  // Read after the events were processed, so a Cancel clicked during this very step already stops
  // the run.
  return !FFCancel;
}

void TkvProgressForm::ProcessRunEvents(bool aWithInput) {
  QApplication::processEvents(aWithInput ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
}

void TkvProgressForm::EndRun() {
  if (!FRunning) return;
  // Cleared before hiding, so that taking the window down cannot be taken for a cancel. FFCancel
  // is left as it is, and Cancelled() still answers after the run.
  FRunning = false;
  lbElapsed->SetVisible(false);
  Hide();
  // From here on undoes what RunStep changed, modality, position and a busy bar's range, so that
  // Progress finds the window as the constructor left it.
  setWindowModality(Qt::NonModal);
  Position = poScreenCenter;
  ProgressBar->SetMin(0);
  ProgressBar->SetMax(100);
}

void TkvProgressForm::Progress(int32_t aProgressPercent) {
  // Cancel closes the window, so the next call would show it again and clear the flag. A caller
  // must therefore ask Cancelled() before each further call.
  if (!isVisible()) {
    // A new run: the Cancel of the one before is over.
    FFCancel = false;
    Show();
  }
  ProgressBar->SetPosition(std::clamp(aProgressPercent, 0, 100));
  // Tests the clamped position, so a percentage of 150 also finishes. The caption set here stays
  // until a caller or BeginRun sets another.
  if (ProgressBar->Position() >= 100) {
    Beep();
    SetCaption(u"process complete");
    Application()->SetHint(u"process complete");
    Close();
  }
}

// ---- splash ----

TkvSplashForm::TkvSplashForm(TComponent* aOwner, const std::u16string& aSplashImageFileName)
    : TkvDialogForm(aOwner, u"TkvSplashForm") {
  SetBorderStyle(bsNone);
  SetColor(clWhite);
  Position = poScreenCenter;
  TFont font = Font();
  font.Name = u"Tahoma";
  SetFont(font);
  SetAlphaBlend(true);
  SetAlphaBlendValue(185);
  ImagePanel = new TPanel(this);
  ImagePanel->SetParent(this);
  ImagePanel->SetBevelOuter(TPanel::bvNone);
  ImagePanel->SetColor(clWhite);
  ImagePanel->SetAlign(alClient);
  SplashImage = new TImage(this);
  SplashImage->SetParent(ImagePanel);
  SplashImage->SetAlign(alClient);
  SplashImage->SetCenter(true);
  SplashImage->SetProportional(true);
  SplashImage->SetStretch(true);
  SplashImage->OnClick = [this](TObject*) {
    WaitClock()->Sleep(500);
    Close();
  };
  TextPanel = new TPanel(this);
  TextPanel->SetParent(this);
  TextPanel->SetHeight(82);
  TextPanel->SetAlign(alBottom);
  TextPanel->SetBevelOuter(TPanel::bvNone);
  TextPanel->SetColor(clWhite);
  TFont textFont = TextPanel->Font();
  textFont.Name = u"Calibri";
  textFont.Style = fsBold;
  textFont.Color = clBlack;
  TextPanel->SetFont(textFont);
  Timer = new TTimer(this);
  Timer->SetInterval(150);
  Timer->OnTimer = [this](TObject*) { Pulse(); };
  Timer->SetEnabled(true);

  const std::u16string name = aSplashImageFileName.empty() ? u"SoftwareLogo.jpg" : aSplashImageFileName;
  const std::u16string folder = FrameworkFunctions()->ApplicationPath();
  // Joined by the path rules, so a relative name lies in the program's folder while an absolute
  // one replaces the folder.
  FImageFileName = (std::filesystem::path(folder) / std::filesystem::path(name)).u16string();
  std::error_code ec;
  // With the error code the test does not throw; a path that cannot be examined is treated like a
  // missing picture.
  if (std::filesystem::exists(std::filesystem::path(FImageFileName), ec)) {
    SplashImage->Picture().LoadFromFile(FImageFileName);
    // The window takes its size from the loaded picture, plus the text panel and 8 pixels: 400 by
    // 300 gives a client area of 408 by 390.
    SetClientHeight(SplashImage->Picture().Height() + TextPanel->Height() + 8);
    SetClientWidth(SplashImage->Picture().Width() + 8);
  } else {
    Beep();
    MessageDlg(u"Unable to find image File: \r" + folder + name, mtError, mbOK);
  }
}

void TkvSplashForm::SetInformation(const std::u16string& Value) {
  FInformation = Value;
  TextPanel->SetCaption(Value);
}

// Moves the opacity by 10 per tick between 125 and 255, starting upwards from 185. A tick that
// finds an end reached only turns the direction and leaves the value alone. At 150 ms a full swing
// takes 13 ticks down, 13 up and 2 turns, 4.2 seconds in all.
void TkvSplashForm::Pulse() {
  int32_t alpha = AlphaBlendValue();
  if (GoingUp) {
    if (alpha >= 255)
      GoingUp = false;
    else
      alpha = std::min(255, alpha + 10);
  } else {
    if (alpha < 126)
      GoingUp = true;
    else
      alpha -= 10;
  }
  SetAlphaBlendValue(alpha);
}
