// The framework's small common services: the trace (FrameworkTrace,
// TraceMessageFmt), the shared TkvFrameworkFunctions (texts, dates,
// durations, file names, files and folders, the desktop, autostart and
// colours), the ID, list, history and string stores, and the explain-once
// notice. No window is made here: messages go through the data layer's
// ShowMessage and ShowTimedMessage (framework/data/uFrameworkServices.h),
// which the forms layer serves; the width of a text and the save-file
// question are asked of what the forms layer installs (SetTextMeasurer,
// SetSaveFileAsker), and files, folders and web addresses are opened
// through the platform's shell opener, which opens only existing regular
// files and folders and http/https addresses, never a program.
//
// Texts are UTF-16; positions count from 1. File names use "/" as the
// platform does; the name functions also treat "\" and ":" as separators.
//
// Threading: main thread only; the unique-name counter and the shared
// instance are not guarded.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/zqbclasses.h"
#include "platform/core/zqbgraphics.h"
#include "platform/core/zqbstrings.h"
#include "platform/core/zqbvariant.h"

enum TkvPartDateFormat { dowShort, dowLong };

// The font a text is measured in (name, size in points, bold).
struct TkvTextFont {
  std::u16string Name = u"Tahoma";
  int32_t Size = 8;
  bool Bold = false;
};
using TkvTextMeasurer = std::function<int32_t(const std::u16string& Text, const TkvTextFont& Font)>;
// The save-file question: True with FileName set when a name was chosen.
using TkvSaveFileAsker = std::function<bool(const std::u16string& DefaultExt, const std::u16string& Filter,
                                            std::u16string& FileName)>;
void SetTextMeasurer(TkvTextMeasurer Measurer);
void SetSaveFileAsker(TkvSaveFileAsker Asker);
// The installed save-file question (False without one, or when cancelled).
bool AskSaveFileName(const std::u16string& DefaultExt, const std::u16string& Filter, std::u16string& FileName);

// One debugger line: "<title> <message> <dd/mm/yyyy> <hh:nn:ss>".
void FrameworkTrace(const std::u16string& aMessage);
void TraceMessageFmt(const std::u16string& aFormat, std::initializer_list<Variant> Args);

class TkvFrameworkFunctions : public TComponent {
  ZQB_CLASS(TkvFrameworkFunctions, TComponent)
 public:
  explicit TkvFrameworkFunctions(TComponent* AOwner) : TComponent(AOwner) {}

  // Texts.
  std::u16string StringDelete(const std::u16string& aString, int32_t StartPos, int32_t Count) const;
  std::u16string FirstLetter(const std::u16string& aString) const;
  std::u16string AddSpacesToMultiCapWords(const std::u16string& aMultiCapWord) const;
  std::u16string ClassNameToTitle(const std::u16string& aClassName) const;
  std::u16string NiceClassName(const std::u16string& aClassName) const;
  std::u16string CommaTextWithSpaces(const TStrings& aList) const;
  std::u16string CommaTextWithSpaces(const std::vector<std::u16string>& aList) const;
  int32_t CountOccurrencesOfChar(const std::u16string& Value, char16_t aChar) const;
  int32_t LastPosEx(const std::u16string& aSubString, const std::u16string& aString) const;
  std::u16string CharReturnsToSpaces(const std::u16string& aInputString) const;
  std::u16string RemoveFinalSpaceComma(const std::u16string& aString) const;
  std::u16string RemoveInitialSpaceComma(const std::u16string& aString) const;
  std::u16string RemoveSpacesCommasStops(const std::u16string& aInputString) const;
  std::u16string GetSafeName(const std::u16string& aString) const;
  std::u16string ReplaceSpaceChars(const std::u16string& aString, char16_t aReplaceChar) const;
  std::u16string StripAngledTags(const std::u16string& Value) const;
  bool IsInteger(const std::u16string& aString) const;
  // "," reads comma text; "!" is the framework's statement cut
  // (kvtext::CutScriptAtSeparators); any other separator cuts plainly, a CR
  // after it going with it.
  std::unique_ptr<TStringList> StringToStringList(const std::u16string& aString, char16_t aSeparator) const;
  std::u16string StringListToSimpleHTML(const std::u16string& aTitle, const TStrings& aContent) const;
  std::u16string GetUniqueName() const;
  int32_t GetTextWidth(const std::u16string& aText, const TkvTextFont& aFont) const;

  // Dates and durations (date-times are days since 1899-12-30).
  std::u16string YearMonth() const;
  std::u16string YearMonthDay() const;
  std::u16string MonthDay() const;
  std::u16string DateToICSFormat(double aDateTime) const;
  std::u16string DayOfWeekAlphabetic(int32_t aDOW, TkvPartDateFormat aDOWFormat) const;
  std::u16string MonthAphabetic(int32_t aMonthNum, TkvPartDateFormat aDOWFormat) const;
  int32_t CountDaysOfWeekBetween(double aStartDate, double aEndDate) const;
  std::u16string DurationIntervalMessage(double aStartTime, double aEndTime) const;
  std::u16string SQLDurationIntervalMessage(double aStartTime, double aEndTime, bool aWithHTML) const;

  // Files, folders and the system.
  std::u16string ApplicationPath() const;
  std::u16string GetFileNamePath(const std::u16string& aFileNameWithPath) const;
  std::u16string GetFileNameWithoutPath(const std::u16string& aFileNameWithPath) const;
  std::u16string GetTempDir() const { return u""; }
  // The last-write time; 0 for a file that does not exist.
  double FileCreationDate(const std::u16string& aFileName) const;
  std::u16string EnsureFileNameUnique(const std::u16string& aFileName, const std::u16string& aExtension) const;
  bool CreateDir(const std::u16string& aDirectory) const;
  bool OpenFile(const std::u16string& aFileName) const;
  bool OpenFolder(const std::u16string& aFilePath) const;
  std::u16string SaveTextFile(const std::u16string& aFileString, const std::u16string& aFileExt,
                              const std::u16string& aFileName, bool aSaveSilently) const;
  // The user's autostart entry "<aExeName>.desktop" (XDG autostart folder).
  bool RunAtStartUp(const std::u16string& aFolder, const std::u16string& aExeName) const;
  bool ProcessExists(const std::u16string& exeFileName) const;
  bool IsWindows64bit() const { return false; }

  // Colours.
  virtual TColor FrameworkColor(int32_t aStateID) const;
  TColor NextColor(TColor aColor, bool PastelShades) const;
};

// The shared instance, owned by the application object (nothing is made
// while the application exits).
TkvFrameworkFunctions* FrameworkFunctions();
