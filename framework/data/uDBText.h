// Text helpers the database object's units share: ASCII upper case and
// replacing every occurrence of a text, with or without regard to case;
// the short date and time texts of a date-time; HTML escaping; the lexical
// reading of SQL text and the "!" statement cut that every script cutter
// of the framework uses.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kvtext {

// The letters a to z in upper case; every other character as it is.
std::u16string UpperText(std::u16string S);
// Every occurrence of From replaced by To, left to right; an empty From
// changes nothing.
std::u16string Replaced(std::u16string S, const std::u16string& From, const std::u16string& To);
// The same, finding From without regard to the case of a to z.
std::u16string ReplacedNoCase(const std::u16string& S, const std::u16string& From, const std::u16string& To);

// The short date ("yyyy-mm-dd") and time ("hh:nn:ss") texts of a date-time
// (days since 1899-12-30, the time of day as the fraction). Safe on any
// thread.
std::u16string ShortDateText(double DateTime);
std::u16string ShortTimeText(double DateTime);

// Text as HTML shows it: "&", "<" and ">" as entities, and with Quotes
// also the double quote ("&quot;") and the apostrophe ("&#39;").
std::u16string EscapeHTML(const std::u16string& S, bool Quotes = true);

// The lexical reading of SQL text that every "!" script cutter and the
// comment removal share, as the engine reads a statement: a '...' literal
// and a "..." identifier (a doubled quote inside reads as closing and
// opening again, which marks the same characters), a "--" comment up to
// the line break (CR or LF, not included) or the end, and a "/*" comment
// up to the first "*/". A quote or "/*" that is never closed is an
// ordinary character, so unmatched marks stay where they are.
enum class TSQLTextPart : uint8_t { Code, Quoted, LineComment, BlockComment };
// The part of each character of Text.
std::vector<TSQLTextPart> SQLTextParts(const std::u16string& Text);
// Where each character of SQL text stands as the engine's tokenizer reads
// it, for putting typed values into stored SQL: a '...' literal (doubled
// apostrophes inside, lines spanned), an X'...' binary literal (from its
// apostrophe; nothing doubled), a "..." identifier (doubled quotes inside;
// it ends at a line break), a "--" comment up to the line break or the end,
// a "/*" comment up to the first "*/" (not nested). An "X" or "x" opens a
// binary literal only where it begins a word, and quotes inside words and
// numbers ("12e'") are read where the tokenizer reads them. A literal,
// identifier or block comment that is never closed runs to the end (its
// line's end for an identifier), where the engine refuses the text.
enum class TSQLPlace : uint8_t { Code, Literal, BinaryLiteral, Identifier, LineComment, BlockComment };
std::vector<TSQLPlace> SQLTextPlaces(const std::u16string& Text);
// A typed value as it goes into SQL text at Place, so that it stays there
// and never becomes SQL: in code a whole literal ('...', apostrophes
// doubled; a blank before it after a word character and after it before
// an apostrophe, so that it joins neither), in a literal its apostrophes
// doubled, in an identifier its double quotes doubled, in a binary literal
// without apostrophes; in an identifier or a "--" comment line breaks
// become blanks, in a block comment "*/" becomes "* /" (a final "*" gets
// a blank after it, a leading "/" after a "*" one before it, and nothing
// between "*" and "/" becomes a blank). Before and After are the text's characters around the
// value (0: none).
std::u16string SQLValueAt(TSQLPlace Place, const std::u16string& Value, char16_t Before = 0, char16_t After = 0);

// A table or column name as the engine reads a quoted identifier: in
// double quotes, inner ones doubled ("Order Lines", "First Name"). Line
// breaks, which no quoted identifier may hold, become blanks.
std::u16string SQLIdentifier(const std::u16string& Name);

// The positions (from 0) of the statement ends of a "!" script: every "!"
// that stands in code, not in a literal, identifier or comment.
std::vector<size_t> ScriptSeparatorPositions(const std::u16string& Text);
// The framework's statement cut: an empty text gives no piece; otherwise
// a final "!" is supplied when the text does not end with one, and each
// piece is the text before its "!". A carriage return right after a "!"
// goes with it (scripts end their lines with "!"), so the next piece starts
// with the line feed; any other character stays with the next piece.
std::vector<std::u16string> CutScriptAtSeparators(const std::u16string& Text);

// SQL text as every log of the framework keeps it: the literal after each
// PASSWORD keyword (so also ENCRYPTION PASSWORD and ENCRYPTED WITH
// PASSWORD) and each SIGNATURE keyword, in any letter case, becomes
// '***'. Keywords count only in code (not inside a literal, an identifier
// or a comment) and as whole words; blanks, line breaks and comments may
// stand between keyword and literal; a literal never closed is masked to
// the end of the text. Operands that are not literals stay.
std::u16string MaskSQLSecrets(const std::u16string& Text);

}  // namespace kvtext

// A sorted store of names with their stored texts: adding a name already
// present keeps the first text; names compare without regard to case.
class TkvStringStore {
 public:
  void AddStringPair(const std::u16string& aIndexString, const std::u16string& aStoredString);
  // The text of a name ("" when absent).
  std::u16string ReturnContent(const std::u16string& aIndexString) const;
  int32_t Count() const { return int32_t(FItems.size()); }
  const std::u16string& Strings(int32_t Index) const { return FItems.at(size_t(Index)).first; }
  const std::u16string& GetContent(int32_t Index) const { return FItems.at(size_t(Index)).second; }
  // The names as comma text.
  std::u16string CommaText() const;
  // Every entry as an HTML page: the name as a heading, the text (HTML
  // characters escaped) as a paragraph of class "SQL".
  std::u16string AllResources() const;
  void Clear() { FItems.clear(); }

 private:
  std::vector<std::pair<std::u16string, std::u16string>> FItems;
};
