// The small dialogs the dialog service shows: a one-line or multi-line
// text input, a whole-number input with range notices, a radio-button
// choice, a height-and-width input that keeps the aspect ratio, a warning
// that goes on by itself after a visible countdown, a progress bar with
// Cancel and a splash window with a pulsing picture. Each is a
// TkvDialogForm (its frame, font, colour and centring) and builds its
// controls in its constructor.
//
// The one-line text input's box is as high as one line of its 14-point
// text needs (the window grows with it when 50 pixels are too few).
//
// Enter presses each modal dialog's OK (or Go) button and Escape its
// Cancel, or closes it as cancelled (TForm's dialog keys).
//
// The modal ones report OK through their OK button (the modal result
// mrOk); their Execute calls give a neutral result when the dialog was
// closed any other way: the text input "", the whole number -1, the date
// picker its starting date, the radio choice -1, the warning False, the size dialog False with its values
// unread.
//
// The progress window's Cancel holds until the window is shown again for a
// new run (Cancelled() tells it; a hidden window that Progress shows starts
// clear). During a statement's run (BeginRun ... EndRun) it is the window
// that keeps the application alive: it processes the pending events at
// every progress step and tells whether the run goes on.
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/controls/uGUISubClasses.h"
#include "framework/forms/uForms.h"
#include "platform/gui/zqbdateedits.h"
#include "platform/gui/zqblistboxes.h"
#include "platform/gui/zqbshelltree.h"
#include "platform/gui/zqbstdctrls.h"

class TkvStringInputForm : public TkvDialogForm {
  ZQB_CLASS(TkvStringInputForm, TkvDialogForm)
 public:
  explicit TkvStringInputForm(TComponent* aOwner);
  // Caption and text set, shown modally; the text after Go, "" otherwise.
  std::u16string Execute(const std::u16string& aCaption, const std::u16string& aSuggestion);
  std::u16string EnteredText() const { return memEnteredText->Text(); }
  bool Multiline() const { return FMultiline; }
  void SetMultiline(bool Value);
  TMemo* memEnteredText;
  TkvButton* sbGo;

 private:
  bool FMultiline = false;
};

class TkvSpinEditForm : public TkvDialogForm {
  ZQB_CLASS(TkvSpinEditForm, TkvDialogForm)
 public:
  explicit TkvSpinEditForm(TComponent* aOwner);
  // The value within the range (the notice told the user when it was not).
  int32_t IntegerValue() const { return SpinEdit->Value(); }
  void SetIntegerValue(int32_t Value) { SpinEdit->SetValue(Value); }
  int32_t MaxValue() const { return FMaxValue; }
  int32_t MinValue() const { return FMinValue; }
  void SetMaxValue(int32_t Value);
  void SetMinValue(int32_t Value);
  // Shown modally with the caption, the value and the range; the value
  // after OK, -1 otherwise.
  int32_t Execute(const std::u16string& aCaption, int32_t aValue, int32_t aMin, int32_t aMax);
  // The OK button: the range notice, then the dialog closes.
  void GoClick(TObject* Sender);
  TSpinEdit* SpinEdit;
  TkvButton* btnGo;

 private:
  int32_t FMaxValue = 0;
  int32_t FMinValue = 0;
};

class TkvDatePickerForm : public TkvDialogForm {
  ZQB_CLASS(TkvDatePickerForm, TkvDialogForm)
 public:
  explicit TkvDatePickerForm(TComponent* aOwner);
  // The date edit's date; writing sets the edit and the calendar.
  double Date() const { return DateEdit->Date(); }
  void SetDate(double Value);
  // Shown modally from aDate: the date chosen after OK (Enter, a double
  // click on the calendar, the button), aDate otherwise.
  double Execute(double aDate);
  TDateEdit* DateEdit;
  TDateNavigator* Calendar;
  TkvButton* sbGo;
};

class TkvDirectorySelector : public TkvDialogForm {
  ZQB_CLASS(TkvDirectorySelector, TkvDialogForm)
 public:
  explicit TkvDirectorySelector(TComponent* aOwner);
  // The memo's text (the folder picked in the tree, or typed).
  std::u16string SelectedPath() const { return fMemo->Text(); }
  void SetSelectedPath(const std::u16string& Value);
  // Shown modally from aFolder: the folder after OK, "" otherwise.
  std::u16string Execute(const std::u16string& aFolder);
  TShellFolderTree* ShellTree;
  TMemo* fMemo;
  TPanel* fPanel;
  TkvButton* btnCancel;
  TkvButton* btnGo;
  bool OKClicked = false;
};

class TkvRadioGroupForm : public TkvDialogForm {
  ZQB_CLASS(TkvRadioGroupForm, TkvDialogForm)
 public:
  TkvRadioGroupForm(TComponent* aOwner, const std::vector<std::u16string>& aRadioList);
  // From a string list: narrower; more than 30 entries bring a notice that
  // they may not all fit first.
  TkvRadioGroupForm(TComponent* aOwner, const TStringList& aList);
  int32_t SelectedItem() const { return RadioGroup->ItemIndex(); }
  void SetSelectedItem(int32_t Value);
  // The text of the selected entry ("" when none is).
  std::u16string SelectedString() const;
  // Shown modally: the entry chosen after OK, -1 otherwise.
  int32_t Execute();
  TBitBtn* btnOK;
  TRadioGroup* RadioGroup;

 private:
  void Build(const std::vector<std::u16string>& aTexts, int32_t aWidth);
};

class TkvHeightWidthForm : public TkvDialogForm {
  ZQB_CLASS(TkvHeightWidthForm, TkvDialogForm)
 public:
  explicit TkvHeightWidthForm(TComponent* aOwner);
  // The edits as whole numbers; a text that is not one raises EConvertError
  // naming the box and the text.
  int32_t SelectedHeight() const;
  int32_t SelectedWidth() const;
  // Also fix the reference ratio.
  void SetSelectedHeight(int32_t Value);
  void SetSelectedWidth(int32_t Value);
  // Shown modally: True after OK.
  bool Execute();
  // The key releases that keep the ratio.
  void HeightKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  void WidthKeyUp(TObject* Sender, uint16_t& Key, TShiftState Shift);
  TButton* btnCancel;
  TButton* btnOK;
  TLabeledEdit* leHeight;
  TLabeledEdit* leWidth;
  int32_t RefHeight = 0;
  int32_t RefWidth = 0;
};

// The other side of a ratio: Value x Other / Ref, truncated; -1 when Text
// is not a number above 0 or Ref is not above 0 (nothing to change).
int32_t RatioPartner(const std::u16string& Text, int32_t Ref, int32_t Other);

class TkvWarningForm : public TkvDialogForm {
  ZQB_CLASS(TkvWarningForm, TkvDialogForm)
 public:
  explicit TkvWarningForm(TComponent* aOwner);
  // Shows aWarning with a countdown of aDuration seconds; True when OK was
  // pressed or the countdown ended, False on Cancel.
  bool OK(const std::u16string& aWarning, int32_t aDuration);
  TButton* btnOK;
  TButton* btnCancel;
  TProgressBar* ProgressBar;
  TTimer* MainTimer;
  TTimer* ProgressTimer;
  TLabel* lbCaption;
  bool OKClicked = false;
};

class TkvProgressForm : public TkvDialogForm {
  ZQB_CLASS(TkvProgressForm, TkvDialogForm)
 public:
  explicit TkvProgressForm(TComponent* aOwner);
  // Shows the window (not modal) when hidden, sets the bar (above 100 is
  // 100); at 100 it beeps, shows "process complete" and closes.
  void Progress(int32_t aProgressPercent);
  // Whether Cancel was pressed since the window was last shown.
  bool Cancelled() const { return FFCancel; }

  // A statement's run (the run watcher's window, uRunProgress.h). BeginRun
  // starts one captioned aCaption, nothing shown yet.
  void BeginRun(const std::u16string& aCaption);
  // A progress step of the run: once aShowAfterMs have passed the window
  // shows over the main window, application-modal, with the elapsed time
  // and the engine's percentage (a busy bar without one); then the
  // application's pending events are processed (user input only to this
  // window once it shows, before that it stays queued). False once Cancel
  // was pressed or the window was closed during the run.
  bool RunStep(int32_t aPercentDone, uint32_t aElapsedMs, uint32_t aShowAfterMs);
  // Ends the run: hidden, not modal any more.
  void EndRun();
  bool Running() const { return FRunning; }
  // The pending events of the application: all of them, or all but user
  // input (which stays queued).
  static void ProcessRunEvents(bool aWithInput);
  TButton* btnCancel;
  TProgressBar* ProgressBar;
  // The run's elapsed time ("Elapsed: %s secs"), shown during runs only.
  TLabel* lbElapsed;

 protected:
  // Escape is Cancel.
  void keyPressEvent(QKeyEvent* E) override;

 private:
  bool FFCancel = false;
  bool FRunning = false;
};

class TkvSplashForm : public TkvDialogForm {
  ZQB_CLASS(TkvSplashForm, TkvDialogForm)
 public:
  // The picture aSplashImageFileName ("SoftwareLogo.jpg" when empty) in
  // the program's folder; a missing one beeps and tells the user.
  TkvSplashForm(TComponent* aOwner, const std::u16string& aSplashImageFileName);
  const std::u16string& Information() const { return FInformation; }
  void SetInformation(const std::u16string& Value);
  // One step of the pulse (the timer's tick).
  void Pulse();
  // The picture's full file name.
  const std::u16string& ImageFileName() const { return FImageFileName; }
  TPanel* ImagePanel;
  TImage* SplashImage;
  TPanel* TextPanel;
  bool GoingUp = true;
  TTimer* Timer;

 private:
  std::u16string FInformation;
  std::u16string FImageFileName;
};
