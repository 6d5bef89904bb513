// The dialog service's operations that need no window: the file name of a
// path, the text-file character filter, the search-string conditions, the
// application's version line, grid rows as CSV lines, the download's
// address check and the stopwatch.
//
// Threading: any thread; the stopwatch is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The text after the last "\" (or "/"); with aRemoveAfterFinalDot, up to
// 20 characters from the last "." are cut (the dot and 19 after it).
std::u16string ShortFileNameOf(const std::u16string& aFileNameWithPath, bool aRemoveAfterFinalDot);

// The characters a loaded text file keeps: LF, CR, blank, "!", '"', "#",
// "%", "'" to "]", "_", "a" to "z" and "|".
bool TextFileKeeps(char16_t C);
// Text with every other character dropped.
std::u16string FilterTextFileChars(const std::u16string& Text);

// One condition line per word of aSearchString (comma text: commas and
// blanks separate, double quotes hold blanks and commas): the first
// "WHERE UPPER(<field>) LIKE '%WORD%'", each later one "AND  UPPER(<field>)
// LIKE '%WORD%'"; the word upper-cased, its single quotes doubled.
std::vector<std::u16string> ParseSearchLines(const std::u16string& aSearchString, const std::u16string& aSearchField);

// The version line: with a major number above 0 and a connection
// "App: "<title>" version: M.m. build: B. (engine: <engine> 64bit) DB:
// "<database>"", without a connection "App: "<title>" version: M.m. build:
// B 64bit."; with major 0 "Application: "<title>" DB version: <engine>".
struct TkvVersionFacts {
  std::u16string Title;
  int32_t Major = 0, Minor = 0, Build = 0;
  bool Connected = false;
  std::u16string EngineVersion;
  std::u16string DatabaseName;
};
std::u16string ApplicationVersionText(const TkvVersionFacts& Facts);

// The CSV text of a grid's rows (each a list of cells): cells joined by
// ",", a cell holding a comma, a double quote, CR or LF enclosed in double
// quotes with inner quotes doubled (RFC 4180); rows whose cells are all
// empty are left out; lines joined by CR LF.
std::u16string GridRowsToCSV(const std::vector<std::vector<std::u16string>>& Rows);

// Whether a download may fetch aURL: an http:// or https:// address with a
// host (letters of the scheme in any case).
bool DownloadURLAllowed(const std::u16string& aURL);

// A stopwatch of monotonic milliseconds.
class TkvStopWatch {
 public:
  void Start();
  void Pause();
  void Stop();
  bool Running() const { return FRunning; }
  // The time held, in seconds.
  double Elapsed() const;

 private:
  bool FRunning = false;
  int64_t FStartedAt = 0;
  int64_t FHeld = 0;
};
