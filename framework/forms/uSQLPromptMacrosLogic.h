// The SQL prompt macros: words in square brackets inside stored SQL that
// stand for a value the user picks when the SQL runs (the search form of
// uSQLPromptMacros.h asks for them). This unit owns the macro format for the
// whole framework: one scanner (ScanMacros) that the search form, the grid
// search panel and anyone else who reads the macros use, the plan of the
// search form's prompts (PlanSearchForm) and the expansion over an answer
// provider (ExpandMacros). No Qt here.
//
// Format. A macro begins with its macro word (case-sensitive) and runs to
// the first "]" after it; the name part is the text between the word and
// that "]". "[MinDate" and "[MaxDate" are always the nine characters from
// "["; "[CurrentUser]" has no name part.
//
//   word          name part                         replaced by
//   [MinDate]     none                              " '<date>' "
//   [MaxDate]     none                              " '<date>' "
//   [STR n]       n cleaned, "" gives "EnterText"   the text typed (a literal)
//   [NUM n]       n cleaned, "" gives "EnterNumber" the number typed
//   [BOOL n]      n cleaned, "" gives "TrueOrFalse" true / false
//   [LUSTR r]     resource r as written             the text picked (a literal)
//   [LUStatus t]  link table t                      the Status row's ID
//   [LUTypes f, t] link field f, link table t       the Types row's ID
//   [BO t]        business-object table t           the record's ID
//   [LU r]        resource r                        the row's ID
//   [EO n]        the look-up prompt named n        that prompt's ID
//   [CurrentUser] none                              the logged-on user's ID
//
// Cleaning removes blanks and punctuation (RemoveSpacesCommasStops), so
// "[STR 'Prompt Text']" and "[STR PromptText]" ask one question.
//
// Safety: typed text never becomes SQL. Where a macro stands is read as
// the engine's tokenizer reads the text (comments, quoted identifiers,
// doubled quotes), each macro taken as a blank. A "[STR" or "[LUSTR" macro
// that stands inside a single-quoted literal gets the text with every
// quote doubled; one outside a literal becomes a whole literal ('...',
// quotes doubled); in an identifier or a comment the text cannot close it
// (kvtext::SQLValueAt). A "[NUM" text goes in only when it reads as a number. The
// look-up kinds give integers. The name parts of "[LUStatus" and
// "[LUTypes" go into the look-up SQL with their quotes doubled.
//
// An unclosed macro (no "]" after its word) ends the scan: nothing after it
// is a macro, the expansion reports it (Error) and puts in no value for it.
// A value put in place is never scanned again, so typed text holding a
// macro word stays as typed.
//
// Threading: main thread only (the answer provider reads the form).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/data/uDBText.h"

// The macro kinds in the order the expansion records them.
enum class TkvMacroKind : int32_t { MinDate, MaxDate, LUStr, LUStatus, LUTypes, Num, Str, CurrentUser, Bool, EO, BO, LU };

// The macro word of a kind ("[LUStatus ", "[STR", ...).
const char16_t* MacroWord(TkvMacroKind aKind);
// The name a kind's replacement is recorded under ("Text Search", ...;
// the look-up kinds add their name part).
std::u16string MacroRecordedName(TkvMacroKind aKind, const std::u16string& aName);

struct TkvMacro {
  TkvMacroKind Kind = TkvMacroKind::Str;
  size_t Start = 0;   // the "["
  size_t Length = 0;  // through the closing "]" (the nine characters of a date)
  bool Closed = true;
  // The text between the word and "]", as written.
  std::u16string NamePart;
  // The prompt's name: cleaned (STR, NUM, BOOL, with their defaults), the
  // first list item for LUTypes, the name part trimmed for the others.
  std::u16string Name;
  // LUTypes: the second list item (the link table).
  std::u16string Name2;
  // Where the macro stands in the SQL, read as the engine reads it with
  // every macro taken as a blank (kvtext::SQLTextPlaces); InLiteral: in a
  // single-quoted literal.
  kvtext::TSQLPlace Place = kvtext::TSQLPlace::Code;
  bool InLiteral = false;
};

// Every macro of aText, left to right. When a macro has no closing "]" the
// scan ends with it (its Closed false).
std::vector<TkvMacro> ScanMacros(const std::u16string& aText);
// Whether aText holds a macro word at all.
bool HasMacros(const std::u16string& aText);

// Whether aText reads as a number: optional sign, digits, optional decimal
// point and digits (blanks around allowed).
bool IsSQLNumber(const std::u16string& aText);
// aText with every single quotation mark doubled.
std::u16string DoubledQuotes(const std::u16string& aText);

// The search form's look-up SQL.
std::u16string StatusLookupSQL(const std::u16string& aLinkTable);
std::u16string TypesLookupSQL(const std::u16string& aLinkField, const std::u16string& aLinkTable);
// The message of a "[LUTypes" macro without its two names.
std::u16string TypesFormatMessage();

// One prompt of the search form, in the order the form makes them.
struct TkvPromptPlan {
  TkvMacroKind Kind = TkvMacroKind::Str;
  // The control's name (its caption for STR, NUM, BOOL, LUSTR, BO, LU).
  std::u16string Name;
  std::u16string Caption;
  std::u16string Hint;
  // The combos' SQL (LUStatus, LUTypes); the resource (LU, LUSTR) or
  // business-object table (BO) otherwise, in Source.
  std::u16string SQL;
  std::u16string Source;
};

struct TkvSearchFormPlan {
  std::vector<TkvPromptPlan> Prompts;
  // Whether any macro word that asks was found (the form is shown).
  bool Needed = false;
  // Messages to show while building ("[LUTypes" without its names).
  std::vector<std::u16string> Messages;
  // 140 plus 40 for each prompt.
  int32_t Height = 140;
};

// The prompts aText asks for: by kind in the order LUStatus, LUTypes,
// LUSTR, MinDate, MaxDate, STR, NUM, BO, LU, BOOL, within a kind by first
// occurrence, one per distinct name. Raises Exception for a name that is no
// valid control name, or that two kinds share.
TkvSearchFormPlan PlanSearchForm(const std::u16string& aText);
// Whether aName can name a control: a letter or "_" first, then letters,
// digits or "_".
bool IsValidControlName(const std::u16string& aName);

// What the user answered, as the expansion reads it.
class TkvMacroAnswers {
 public:
  virtual ~TkvMacroAnswers();
  // The engine's SQL text of the picked minimum (or maximum) date.
  virtual std::u16string DateText(bool aMaximum) = 0;
  // A text box (STR, NUM) or type-to-search combo (LUSTR) of that name:
  // false when the form has none.
  virtual bool PromptText(TkvMacroKind aKind, const std::u16string& aName, std::u16string& aText) = 0;
  // The true/false prompt of that name: false when none.
  virtual bool PromptBool(const std::u16string& aName, bool& aValue) = 0;
  // The look-up combo of that name (LUStatus, LUTypes, BO, LU; EO reads
  // them too): its ID and the text shown; false when none.
  virtual bool LookupChoice(const std::u16string& aName, int32_t& aID, std::u16string& aShown) = 0;
  // The logged-on user's ID.
  virtual int32_t CurrentUserID() = 0;
};

struct TkvMacroExpansion {
  // The text with every macro replaced, followed by three blanks.
  std::u16string Text;
  // One recorded name and value per replaced macro, kind by kind in the
  // order of TkvMacroKind, within a kind left to right; "[CurrentUser]"
  // adds one entry with an empty value.
  std::vector<std::u16string> Names;
  std::vector<std::u16string> Values;
  // Not empty when the text may not run: an unclosed macro, a "[NUM" text
  // that is no number.
  std::u16string Error;
};

TkvMacroExpansion ExpandMacros(const std::u16string& aText, TkvMacroAnswers& aAnswers);
