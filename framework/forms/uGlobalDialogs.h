// The one object through which the program asks the user for something
// small or shows something short: texts, whole numbers, dates, folders,
// colours, fonts, file names, choices from lists, yes/no questions, records
// picked from searchable lists, the splash, the progress bar and the
// warning that goes on by itself; with a few utilities (text files, file
// names, grid cells as CSV, the version line, a stopwatch, downloads).
// Callers reach the single instance through GetGlobalDialogs. Each dialog
// is made at its first use and shown again later, so it shows what the
// previous call left unless the call sets it; the radio choice and the
// list windows are made per call.
//
// Every chooser reports a cancel by its neutral result: an empty text, the
// starting colour, font or date, -1 or "-1".
//
// Downloads go through the HTTP client with the agent "Data-system
// file-request": http and https only, certificates checked, no redirect,
// at most DownloadLimit bytes; the bytes are only returned or saved.
//
// TkvGlobalDialogService is the data layer's dialog service on these
// windows (InstallGlobalDialogService installs it, and the controls'
// whole-number question goes through GetIntegerFromUser).
//
// Threading: main thread only.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "framework/business/uFrameworkStores.h"
#include "framework/forms/uForms.h"
#include "framework/forms/uFrameworkDialogs.h"
#include "framework/forms/uGlobalDialogsLogic.h"
#include "platform/core/zqbvariant.h"

class TkvGlobalDialogs : public TComponent {
  ZQB_CLASS(TkvGlobalDialogs, TComponent)
 public:
  explicit TkvGlobalDialogs(TComponent* aOwner);
  ~TkvGlobalDialogs() override;

  // Text and number input.
  std::u16string GetStringInput(const std::u16string& aInputString, const std::u16string& aCaption, bool aMultiLine);
  std::u16string GetStringsInput(TStringList& InputStrings, const std::u16string& aCaption);
  // The number chosen; -1 when the dialog was not closed by OK.
  int32_t GetIntegerFromUser(const std::u16string& aCaption, int32_t aInt, int32_t aMaxValue, int32_t aMinValue);
  double GetDate(double aDateTime, const std::u16string& aCaption);
  std::u16string GetDirectory(const std::u16string& aCaption, const std::u16string& aPath);
  TColor GetColour(TColor AColour);
  // The chosen font, or aFont after a cancel.
  TFont GetFont(const TFont& aFont);
  // Printer choice; False when cancelled.
  bool SelectPrinter(const std::u16string& aTitle);

  // File names and files.
  std::u16string GetFileName(const std::u16string& aFileType);
  std::u16string GetPictureFileName();
  std::u16string GetSaveFileName(const std::u16string& aFileType, const std::u16string& aFileName,
                                 const std::u16string& aFileFilter);
  std::u16string LoadTextFile(const std::u16string& aFileName);
  std::u16string LoadTextFileWithCarrReturns(const std::u16string& aFileName);
  std::u16string ShortFileName(const std::u16string& aFileNameWithPath, bool aRemoveAfterFinalDot) const {
    return ShortFileNameOf(aFileNameWithPath, aRemoveAfterFinalDot);
  }
  // The grid's cells (rows of cells, fixed rows included) as a CSV file the
  // user names in the save dialog, after "Save CSV File?"; True when a file
  // was written.
  bool SaveStringGridToCSVFile(const std::vector<std::vector<std::u16string>>& aCells, const std::u16string& aFileName);
  // The body of aURL; "" when the address is refused, cannot be fetched,
  // answers other than 200 or is larger than DownloadLimit.
  std::string DownloadFileFromURL(const std::u16string& aURL);
  // The download saved to aSaveFileName; False when the file was not written.
  bool DownloadFileFromURLAndSave(const std::u16string& aURL, const std::u16string& aSaveFileName);
  size_t DownloadLimit = 64u << 20;
  int32_t DownloadTimeoutMs = 30000;

  // Choices and confirmations. The question's default button is Yes, No
  // with aNoFirst; True for Yes.
  bool SimpleCheck(const std::u16string& aCheckMessage, bool aNoFirst = false);
  bool SimpleCheck(const std::u16string& aCheckMessage, std::initializer_list<Variant> Args, bool aNoFirst = false);
  std::u16string SelectStringFromList(const std::vector<std::u16string>& aRadioList, int32_t& aSelectedIndex,
                                      const std::u16string& aCaption);
  int32_t SelectItemFromList(const std::vector<std::u16string>& aRadioList, int32_t aDefaultItem,
                             const std::u16string& aCaption);
  std::u16string SelectStringFromList(const std::u16string& aCommaList, const std::u16string& aCaption);
  std::u16string GetIDFromList(const std::u16string& aResourceName);
  int32_t GetIDFromList(const std::u16string& aCaption, const std::u16string& aSQLStr);
  void ExplainOnce(const std::u16string& aSavedReference, const std::u16string& aCheckMessage);

  // Notices, splash and progress.
  void ShowSplash(const std::u16string& aCaption, const std::u16string& aSplashFileName, int32_t aDuration);
  void ShowSplash(const TStringList& aCaptionList, const std::u16string& aSplashFileName, int32_t aDuration);
  void ShowSplashNoClose(const std::u16string& aCaption, const std::u16string& aSplashFileName);
  void CloseSplash();
  void ShowProgress(uint16_t aProgressLevel, bool& aCancel, const std::u16string& aCaption);
  bool GiveUserWarningThenContinue(const std::u16string& aWarning, int32_t aDuration);
  void RhythmicBeeps(int32_t aRepeats, int32_t aFirstBeat = 100, int32_t aSecondBeat = 300);

  // Other utilities.
  std::u16string ApplicationVersion() const;
  std::u16string GetNicelyFormattedDateTime() const;
  std::vector<std::u16string> ParseSearchString(const std::u16string& aSearchString,
                                                const std::u16string& aSearchField) const {
    return ParseSearchLines(aSearchString, aSearchField);
  }
  void SetWindowSizeWithTaskBar(TForm* aForm);
  // Closes the window that holds Sender (a control).
  void CloseAnywhere(TObject* Sender);
  void StartTiming() { FStopWatch.Start(); }
  void PauseTiming() { FStopWatch.Pause(); }
  void StopTiming() { FStopWatch.Stop(); }
  double ElapsedTime() const { return FStopWatch.Elapsed(); }

  // The dialogs made so far (nullptr before their first use).
  TkvSpinEditForm* SpinEditForm() { return FSE.get(); }
  TkvStringInputForm* StringInputForm() { return FStringInputForm.get(); }
  TkvProgressForm* ProgressForm() { return FProgressForm.get(); }
  TkvSplashForm* SplashForm() { return FSplashForm.get(); }

 private:
  int32_t PickFromList(const std::u16string& aSQLStr);
  TkvStopWatch FStopWatch;
  std::unique_ptr<TkvSpinEditForm> FSE;
  std::unique_ptr<TkvDatePickerForm> FDatePicker;
  std::unique_ptr<TkvStringInputForm> FStringInputForm;
  std::unique_ptr<TkvDirectorySelector> FDirectorySelector;
  std::unique_ptr<TkvWarningForm> FWarningForm;
  std::unique_ptr<TkvSplashForm> FSplashForm;
  std::unique_ptr<TkvExplainOnce> FExplainOnce;
  std::unique_ptr<TkvProgressForm> FProgressForm;
};

// The single instance, made at the first call.
TkvGlobalDialogs* GetGlobalDialogs();
// Frees the instance and its dialogs (the next call makes a new one).
void FreeGlobalDialogs();

class TkvGlobalDialogService : public TkvFormsDialogService {
 public:
  void ShowMessage(const std::u16string& Text) override;
  bool SimpleCheck(const std::u16string& Text, bool NoFirst) override;
  bool InputQuery(const std::u16string& Caption, const std::u16string& Prompt, std::u16string& Value) override;
  int32_t SelectItemFromList(const std::vector<std::u16string>& Items, int32_t DefaultItem,
                             const std::u16string& Caption) override;
  void ShowException(const std::u16string& Message) override;
  // The content views' data viewer window (uContentViews.h).
  void ShowDataViewer(const std::u16string& Caption, const std::u16string& SQL) override;
};

// Installs the forms layer's services with TkvGlobalDialogService as the
// dialog service, and the whole-number question of the controls; idempotent.
void InstallGlobalDialogService();
