// What the syntax editors know without a window: the completion lists (the
// fixed SQL words with their trailing blanks, the prompt macros and
// configuration keys, the catalogue's names), the text templates of the
// "Add From Template" menu with their captions and the "?" caret mark, and
// an editor's text as HTML, and where in an editor's text an error of a
// statement run from it stands. The editor controls (uEditControls) hold the
// lists and menus; the rules are here, free of Qt.
//
// Threading: main thread only (the catalogue list runs on the data layer's
// shared query).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Completion ------------------------------------------------------------------------------

// The 32 data-statement entries.
const std::vector<std::u16string>& DmlSQLCompletions();
// The 101 entries the definition list adds after the data-statement ones.
const std::vector<std::u16string>& DdlSQLCompletions();
// Appends the data-statement entries.
void FillDmlSQL(std::vector<std::u16string>& aList);
// Appends the data-statement entries, then the definition entries.
void FillDdlSQL(std::vector<std::u16string>& aList);
// Appends, while the application database is connected, the catalogue's
// table names + " ", column names + ", ", function names + " " and view
// names + " ", row by row; nothing otherwise.
void FillSchemaSQL(std::vector<std::u16string>& aList);
// Script editors complete from nothing.
void FillPascal(std::vector<std::u16string>& aList);
// The entries that begin with aWord (case-sensitive), in list order.
std::vector<std::u16string> CompletionMatches(const std::vector<std::u16string>& aList,
                                              const std::u16string& aWord);

// ---- Templates -------------------------------------------------------------------------------

// A "?" marks where the caret goes after insertion; "-" is a separator.
const std::vector<std::u16string>& DefaultSQLTemplates();     // 23
const std::vector<std::u16string>& DefaultHTMLTemplates();    // 15
const std::vector<std::u16string>& DefaultPascalTemplates();  // 8

constexpr size_t kTemplateCaptionLength = 29;
// The menu caption: "-" for a separator; else the template without its
// "?" marks, cut to 29 characters (line breaks stay), and " ...".
std::u16string TemplateCaption(const std::u16string& aTemplate);

struct TkvTemplateInsertion {
  std::u16string Text;
  int32_t Caret = 0;  // character offset from 0
};
// aTemplate without its "?" marks inserted into aText at the caret offset
// aCaret (a selection is not replaced: the caller passes its start); the
// caret goes to aCaret + Q - 1, Q being the 1-based position of the first
// "?" (0 without one), and never before the start of the text.
TkvTemplateInsertion InsertTemplate(const std::u16string& aText, int32_t aCaret,
                                    const std::u16string& aTemplate);

// ---- Text as HTML ----------------------------------------------------------------------------

// The text in <font face=\"Consolas\" color=\"Green\">...</font> (the
// backslashes written as they stand), its HTML characters escaped and
// every CR as "<br/>".
std::u16string TextAsHTML(const std::u16string& aText);

// ---- Error positions -------------------------------------------------------------------------

// The offset (from 0) in aText of the engine's 1-based line and column, the
// lines broken as the engine breaks them (CR LF, CR or LF each one break);
// a column past its line's end stays at the line's end, a line past the
// text's end is the text's end.
int32_t OffsetOfLineColumn(const std::u16string& aText, int32_t aLine, int32_t aColumn);
// The 1-based line and column of the offset aOffset of aText.
void LineColumnOfOffset(const std::u16string& aText, int32_t aOffset, int32_t& aLine, int32_t& aColumn);

// Where the statements an editor runs stand in the text it ran (the
// selection or the whole text). A text without "!" runs as it is; a "!"
// script runs as pieces of the text with its comments removed (the run
// cutter's reading): each piece run is located, in the order they run, so
// that an error's line and column in a piece give back the offset in the
// text run.
class TkvRunPieceLocator {
 public:
  TkvRunPieceLocator(const std::u16string& aSQL, bool aScript);
  // Locates the next piece run (a later piece than the one before); the
  // offset in the text run of its first character, -1 when not found.
  int32_t Locate(const std::u16string& aPiece);
  // The offset in the text run of the engine's line and column within the
  // piece last located; -1 without one.
  int32_t ErrorOffset(int32_t aLine, int32_t aColumn) const;

 private:
  std::u16string FRun;           // the text as the engine gets it
  std::vector<int32_t> FSource;  // for each of its characters, its offset in the text run
  size_t FNext = 0;
  int32_t FPieceStart = -1;
  std::u16string FPiece;
};

// ---- Per-field emphasis --------------------------------------------------------------------

// The emphasis colours ($00BBGGRR): pink (red 255, green 170, blue 204),
// green (red 153, green 204, blue 119) and the plain white background.
constexpr int32_t kEmphasisPink = 0x00CCAAFF;
constexpr int32_t kEmphasisGreen = 0x0077CC99;
constexpr int32_t kEmphasisWhite = 0x00FFFFFF;

// The settings section of an editor: the table name and the field name
// with nothing between ("" when either is missing).
std::u16string EmphasisSection(const std::u16string& aTableName, const std::u16string& aFieldName);
// A colour item's click: the emphasis colour becomes white, any other
// colour the emphasis colour.
int32_t ToggleEmphasisColour(int32_t aCurrent, int32_t aEmphasis);

// ---- Conditional formatting ----------------------------------------------------------------

enum TConditionalFormatType : int32_t { cftBelow, cftAbove, cftBetween, cftOutside };

// Whether aValue is emphasised, with strict comparisons (a limit itself
// never is), one meaning for numbers and dates: cftBelow below aLow,
// cftAbove above aHigh, cftBetween outside [aLow, aHigh], cftOutside
// strictly between the two.
bool ConditionalEmphasis(TConditionalFormatType aType, double aValue, double aLow, double aHigh);
// An editor's number text in the application's format: blanks around,
// an optional sign, digits with at most one "." and an optional exponent;
// no thousands separator. False for anything else (empty too).
bool TryEditorNumber(const std::u16string& aText, double& aValue);
// An editor's date text: "yyyy-mm-dd", optionally followed by " hh:nn" or
// " hh:nn:ss"; the date-time value (days since 1899-12-30).
bool TryEditorDate(const std::u16string& aText, double& aValue);
// The whole rule over an editor's text: False (the normal look) when the
// text does not convert.
bool ConditionalTextEmphasis(TConditionalFormatType aType, const std::u16string& aText, bool aIsDate, double aLow,
                             double aHigh);

// ---- Opening files from fields -------------------------------------------------------------

// "File \"%s\" does not exist or file-name field is blank" with the name.
std::u16string MissingFileMessage(const std::u16string& aFileName);

// ---- Tags in long texts ----------------------------------------------------------------------

struct TkvTextTag {
  std::u16string Text;   // from "[" through "]", at most 120 characters
  int32_t Position = 0;  // of its "[" (from 1)
};
constexpr size_t kTextTagLength = 120;
// Every "[" with a "]" at or after it, in text order; the search goes on
// after each "[", so tags may overlap or nest.
std::vector<TkvTextTag> CollectTextTags(const std::u16string& aText);
// Whether a selection names a record: after its first "[" and first "]"
// are removed it holds a blank, the text before the first blank is a
// table name for which aIsTable holds, and the text after it a whole
// number (then aTable and aID are set).
bool ParseRecordTag(const std::u16string& aSelection, const std::function<bool(const std::u16string&)>& aIsTable,
                    std::u16string& aTable, int32_t& aID);

// The text of a text file's bytes: UTF-8 (a byte-order mark dropped), or
// Latin-1 when the bytes are no UTF-8; every character kept.
std::u16string TextOfFileBytes(const std::string& aBytes);
