// Text helpers of the engine: the message formatter that fills every engine
// message template, the comparisons of names, keywords and column text (by
// code unit without a locale, or by a collation's locale), quoting, case,
// trimming, padding, searching, wrapping and a few character-set facts.
// Text is UTF-16 with an explicit length; positions are 1-based and lengths
// count code units. Every routine is re-entrant: it reads only its arguments
// and the read-only case tables and character classes (zqbcharset.h).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "engine/foundation/zqbtype.h"

// Collation value: the locale identifier in the bits outside 20..23, and the
// insensitivity flags in bits 20..23. 0 selects the binary comparison.
constexpr uint32_t CollationIgnoreCase = 1u << 20;
constexpr uint32_t CollationIgnoreAccent = 1u << 21;
constexpr uint32_t CollationIgnoreKana = 1u << 22;
constexpr uint32_t CollationIgnoreWidth = 1u << 23;
constexpr uint32_t CollationFlagsMask = 0x00F00000u;

// Character set codes.
constexpr int32_t CharacterSetAnsi = 0;
constexpr int32_t CharacterSetUnicode = 1;

// ---- Message formatter ----------------------------------------------------
// Every "%s" or "%S" of Template takes the next argument, left to right.
// Inserted text is never scanned again; there is no escape for '%'; a
// placeholder with no argument left stays in the text as it is.
std::u16string FormatMessageText(std::u16string_view Template,
                                 std::initializer_list<std::u16string_view> Args);
std::u16string FormatMessageText(std::u16string_view Template, const TZQBStringsArray& Args);

// ---- Comparisons (results -1, 0, 1; nothing is copied) --------------------
// The plain four: no locale, trailing spaces ignored, case folded by
// UpperCaseTable. These compare engine names, keywords and settings.
bool EqualsIgnoreCase(std::u16string_view S1, std::u16string_view S2);
bool EqualsCaseSensitive(std::u16string_view S1, std::u16string_view S2);
int32_t CompareIgnoreCase(std::u16string_view S1, std::u16string_view S2);
int32_t CompareCaseSensitive(std::u16string_view S1, std::u16string_view S2);

// By a collation. MaxLength > 0 compares at most that many units; 0 ignores
// trailing spaces. A locale the platform cannot serve falls back to the
// binary comparison.
int32_t CompareCollatedText(uint32_t Collation, std::u16string_view S1, std::u16string_view S2,
                            int32_t MaxLength, bool IgnoreCase);
int32_t CompareCollatedBuffers(uint32_t Collation, const char16_t* Buffer1, int32_t Length1,
                               const char16_t* Buffer2, int32_t Length2, int32_t MaxLength,
                               bool IgnoreCase);
// 8-bit buffers in the process ANSI code page.
int32_t CompareCollatedAnsiBuffers(uint32_t Collation, const char* Buffer1, int32_t Length1,
                                   const char* Buffer2, int32_t Length2, int32_t MaxLength,
                                   bool IgnoreCase);

// ---- Sort keys ------------------------------------------------------------
// A collation's sort key of a text, appended to Key: the keys of two texts
// compare byte by byte, a key that ends first being smaller, as
// CompareCollatedBuffers (MaxLength 0, IgnoreCase false) compares the texts;
// trailing spaces are left out. A key ends with its only zero byte, so that
// the keys of several columns laid one after the other compare column by
// column. Keys of one collation compare with each other only when made with
// the same PlainRanks:
// - PlainRanks (where CollationRanksPlainText) keys hold the units' plain
//   ranks; a text with a unit outside the plain runs (ASCII letters, digits,
//   space) has none: the call returns false, Key as it was;
// - otherwise the collator's key, or for the binary comparison (no locale,
//   or one the platform cannot serve) the units, case folded where the
//   collation ignores case, each in one byte (below 127) or three.
bool CollationRanksPlainText(uint32_t Collation);
bool AppendCollatedSortKey(uint32_t Collation, bool PlainRanks, const char16_t* Buffer,
                           int32_t Length, std::string& Key);
bool AppendCollatedAnsiSortKey(uint32_t Collation, bool PlainRanks, const char* Buffer,
                               int32_t Length, std::string& Key);

int32_t CompareBinaryText(std::u16string_view S1, std::u16string_view S2, int32_t MaxLength,
                          bool IgnoreCase);
int32_t CompareBinaryBuffers(const char16_t* Buffer1, int32_t Length1, const char16_t* Buffer2,
                             int32_t Length2, int32_t MaxLength, bool IgnoreCase);
int32_t CompareBinaryAnsiBuffers(const char* Buffer1, int32_t Length1, const char* Buffer2,
                                 int32_t Length2, int32_t MaxLength, bool IgnoreCase);

// ---- Quoting --------------------------------------------------------------
std::u16string QuoteString(std::u16string_view S, char16_t QuoteChar);
std::u16string DoubleChar(char16_t Ch, std::u16string_view S);
// From the last character towards the first, each adjacent pair of Ch
// becomes one Ch (four give two, three give two).
std::u16string UndoubleChar(char16_t Ch, std::u16string_view S);
// SQL string literal; control characters other than CR and LF are written
// as '+#<code>+' outside the quotes.
std::u16string QuoteSQLString(std::u16string_view S);

// ---- Case -----------------------------------------------------------------
std::u16string TableUpperCase(std::u16string_view S);
std::u16string TableLowerCase(std::u16string_view S);
// Linguistic casing of the collation's locale, the result as long as S;
// without a locale (or one the platform cannot serve) the table casing.
std::u16string CollatedUpperCase(uint32_t Collation, std::u16string_view S);
std::u16string CollatedLowerCase(uint32_t Collation, std::u16string_view S);
std::u16string UpperCaseString(std::u16string_view S);
std::u16string CapitalizeWords(std::u16string_view S);

// A plain file name, one inside its folder: not empty, no '/', '\', ':' or
// NUL, not "." or "..".
bool IsPlainFileName(std::u16string_view Name);

// ---- Trimming and padding -------------------------------------------------
std::u16string TrimLeadingChar(std::u16string_view S, char16_t Ch);
std::u16string TrimTrailingChar(std::u16string_view S, char16_t Ch);
std::u16string TrimChar(std::u16string_view S, char16_t Ch);
// An empty Sub leaves S as it is.
std::u16string TrimLeadingString(std::u16string_view S, std::u16string_view Sub);
std::u16string TrimTrailingString(std::u16string_view S, std::u16string_view Sub);
std::u16string TrimString(std::u16string_view S, std::u16string_view Sub);
std::u16string TrimBlanks(std::u16string_view S);
std::u16string TrimLeadingZeros(std::u16string_view S);
std::u16string PadLeft(std::u16string_view S, int32_t Length, char16_t PadChar);
std::u16string PadWithZeros(std::u16string_view S, int32_t Length);
std::u16string PadDecimals(std::u16string_view NumberText, int32_t Decimals, char16_t Separator);

// ---- Search, replace and build --------------------------------------------
int32_t TextPos(std::u16string_view SubStr, std::u16string_view S);
int32_t LastPos(std::u16string_view SubStr, std::u16string_view S);
std::u16string RightString(std::u16string_view S, int32_t Count);
int32_t CountOccurrences(std::u16string_view SubStr, std::u16string_view S);
std::u16string ReplaceText(std::u16string_view S, std::u16string_view OldText,
                           std::u16string_view NewText, bool IgnoreCase);
std::u16string ReplaceAt(std::u16string_view S, std::u16string_view OldText, int32_t Position,
                         std::u16string_view NewText);
std::u16string ExtractToken(std::u16string& S, std::u16string_view Delimiter);
void AppendWithSeparator(std::u16string_view Value, std::u16string& Builder,
                         std::u16string_view Separator);
std::u16string RepeatString(std::u16string_view S, int32_t Count);
std::u16string JoinLines(const TZQBStringsArray& Strings, int32_t Count);
std::u16string WrapText(std::u16string_view Text, std::u16string_view BreakText,
                        std::u16string_view BreakChars, int32_t MaxLineLength, bool ForceBreak);

// ---- Lengths and character sets -------------------------------------------
int32_t StringLength(std::u16string_view S);
int32_t UnicodeStringLength(std::u16string_view S);
int32_t AnsiStringLength(std::string_view S);
int32_t StringByteSize(std::u16string_view S);
int32_t TrimmedLength(std::u16string_view S);
int32_t BufferTrimmedLength(const char16_t* Buffer, int32_t Count);
int32_t AnsiBufferTrimmedLength(const char* Buffer, int32_t Count);
std::u16string GetCharacterSetName(int32_t CharSet);
int32_t GetCharSize(int32_t CharSet);
bool HasUnicodeBOM(const TZQBBytes& Bytes);
bool LooksLikeUnicodeText(const TZQBBytes& Bytes);
// A new random GUID: "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hex.
std::u16string NewGUIDString();
