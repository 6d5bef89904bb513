// Text helpers and the message formatter (see zqbstring.h). Comparisons scan
// back from the end for trimmed lengths and fold case by table lookup; only
// a collation with a locale goes to the platform's collator.
#include "engine/foundation/zqbstring.h"

#include <algorithm>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbconv.h"
#include "platform/zqbplenv.h"
#include "platform/zqbpllocale.h"
#include "platform/zqbpltext.h"

namespace {

// JoinLines puts this pair between lines, and TrimBlanks strips it only as a whole pair, so a lone
// carriage return or line feed at an end stays.
constexpr std::u16string_view kCRLF = u"\r\n";

// Locale used for the platform's case folding of ReplaceText (en-US).
constexpr uint32_t kPlatformCaseLcid = 1033;

// Lengths are handled as signed 32-bit values from here on, so a text must not exceed 2147483647
// units.
int32_t Len(std::u16string_view S) { return static_cast<int32_t>(S.size()); }

// Fills the placeholders from left to right, one argument each, editing a copy of the template in
// place. Placeholders left over when the arguments run out stay in the text, and surplus arguments
// are ignored. There is no escape for a percent sign: in '%%s' the second percent still starts a
// placeholder.
template <typename Arg>
std::u16string FormatWith(std::u16string_view Template, const Arg* Args, size_t Count) {
  std::u16string builder(Template);
  size_t i = 0;
  size_t k = 0;
  while (i < builder.size()) {
    if (builder[i] == u'%' && i + 1 < builder.size() &&
        (builder[i + 1] == u's' || builder[i + 1] == u'S') && k < Count) {
      std::u16string_view arg(Args[k]);
      builder.replace(i, 2, arg);
      // Stepping over the inserted text keeps a placeholder inside an argument from being filled.
      // '%s of %s' with 'a%s' and 'b' becomes 'a%s of b'; rescanning the argument would put 'b'
      // into it instead.
      i += arg.size();
      ++k;
    } else {
      ++i;
    }
  }
  return builder;
}

// Only U+0020 or byte 0x20 counts as a blank; tabs and line ends stop the scan. A length of zero
// or less is returned unchanged without reading the buffer.
template <typename Unit>
int32_t TrimmedUnits(const Unit* Buffer, int32_t Length) {
  while (Length > 0 && Buffer[Length - 1] == Unit(' ')) --Length;
  return Length;
}

// Compares unit by unit and returns 1, 0 or -1. A positive MaxLength compares at most that many
// leading units and keeps trailing blanks significant; otherwise both sides lose their trailing
// blanks first. So 'ab' equals 'ab  ' with MaxLength 0, but with MaxLength 3 it is less, because
// its two units run out first.
template <typename Unit, typename Fold>
int32_t CompareBinary(const Unit* Buffer1, int32_t Length1, const Unit* Buffer2, int32_t Length2,
                      int32_t MaxLength, bool IgnoreCase, Fold Upper) {
  int32_t l1 = Length1;
  int32_t l2 = Length2;
  int32_t n;
  if (MaxLength > 0) {
    n = std::min({l1, l2, MaxLength});
  } else {
    l1 = TrimmedUnits(Buffer1, l1);
    l2 = TrimmedUnits(Buffer2, l2);
    n = std::min(l1, l2);
  }
  for (int32_t i = 0; i < n; ++i) {
    // The unsigned conversion matters for char, which may be signed: byte 0xE9 must become 233,
    // not a huge value after sign extension, both for the order and as an index into the case
    // table.
    uint32_t c1 = uint32_t(std::make_unsigned_t<Unit>(Buffer1[i]));
    uint32_t c2 = uint32_t(std::make_unsigned_t<Unit>(Buffer2[i]));
    // Equal units fold equal: only a difference is folded.
    if (c1 == c2) continue;
    if (IgnoreCase) {
      c1 = Upper(c1);
      c2 = Upper(c2);
    }
    if (c1 != c2) return c1 > c2 ? 1 : -1;
  }
  // All MaxLength units matched, so whatever follows them is ignored. If n is smaller, one side
  // ended early and the lengths below decide, the shorter one sorting first.
  if (MaxLength > 0 && n == MaxLength) return 0;
  return l1 > l2 ? 1 : (l1 < l2 ? -1 : 0);
}

uint32_t WideUpper(uint32_t c) { return UpperCaseTable[c]; }
uint32_t AnsiUpper(uint32_t c) { return AnsiUpperCaseTable[c]; }

// Step 1 of a collated comparison: the platform flags, the locale identifier
// and the (possibly widened) IgnoreCase of the binary fallback.
uint32_t CollationFlags(uint32_t Collation, bool& IgnoreCase) {
  uint32_t flags = 0;
  if (IgnoreCase || (Collation & CollationIgnoreCase)) {
    flags |= zqbpl::kIgnoreCase;
    // Written back to the caller so that a collation that ignores case still does so when the
    // comparison or key falls back to the binary form.
    IgnoreCase = true;
  }
  if (Collation & CollationIgnoreAccent) flags |= zqbpl::kIgnoreAccent;
  if (Collation & CollationIgnoreKana) flags |= zqbpl::kIgnoreKana;
  if (Collation & CollationIgnoreWidth) flags |= zqbpl::kIgnoreWidth;
  return flags;
}

// Gives the platform calls the same length rule as CompareBinary: a prefix limit keeps blanks, no
// limit trims them. Without it, the result for trailing blanks would depend on which path served
// the locale.
template <typename Unit>
int32_t CollatedLength(const Unit* Buffer, int32_t Length, int32_t MaxLength) {
  return MaxLength > 0 ? std::min(Length, MaxLength) : TrimmedUnits(Buffer, Length);
}

// Maps one unit to one unit, so the length never changes; the 65536 entries cover every char16_t
// value, and no bounds check is needed. The halves of a surrogate pair are looked up separately.
std::u16string MapTable(std::u16string_view S, const std::array<char16_t, 65536>& Table) {
  std::u16string result(S);
  for (char16_t& c : result) c = Table[c];
  return result;
}

std::u16string CollatedCase(uint32_t Collation, std::u16string_view S, bool Upper) {
  // Clearing the flag bits leaves the locale identifier. Zero means that no locale was chosen, and
  // the table alone does the mapping.
  const uint32_t lcid = Collation & ~CollationFlagsMask;
  if (lcid != 0) {
    std::u16string result(S);
    // A platform result of another length is dropped in favour of the table, so callers get back
    // as many units as they passed in.
    if (zqbpl::MapCase(lcid, Upper, result) && result.size() == S.size()) return result;
  }
  return MapTable(S, Upper ? UpperCaseTable : LowerCaseTable);
}

// Upper-casing for ReplaceText's IgnoreCase: the platform's folding, length kept.
std::u16string PlatformUpperCase(std::u16string_view S) {
  std::u16string result(S);
  // ReplaceText uses positions found in the folded text to cut the original, so a folding that
  // changes the length cannot be accepted here.
  if (zqbpl::MapCase(kPlatformCaseLcid, true, result) && result.size() == S.size()) return result;
  return MapTable(S, UpperCaseTable);
}

}  // namespace

// ---- Message formatter ------------------------------------------------------

std::u16string FormatMessageText(std::u16string_view Template,
                                 std::initializer_list<std::u16string_view> Args) {
  return FormatWith(Template, Args.begin(), Args.size());
}

std::u16string FormatMessageText(std::u16string_view Template, const TZQBStringsArray& Args) {
  return FormatWith(Template, Args.data(), Args.size());
}

// ---- Comparisons ------------------------------------------------------------

bool EqualsIgnoreCase(std::u16string_view S1, std::u16string_view S2) {
  return CompareBinaryText(S1, S2, 0, true) == 0;
}

bool EqualsCaseSensitive(std::u16string_view S1, std::u16string_view S2) {
  // The zero MaxLength selects the trimmed comparison, so trailing blanks do not make two texts
  // differ here either.
  return CompareBinaryText(S1, S2, 0, false) == 0;
}

int32_t CompareIgnoreCase(std::u16string_view S1, std::u16string_view S2) {
  return CompareBinaryText(S1, S2, 0, true);
}

int32_t CompareCaseSensitive(std::u16string_view S1, std::u16string_view S2) {
  return CompareBinaryText(S1, S2, 0, false);
}

int32_t CompareCollatedText(uint32_t Collation, std::u16string_view S1, std::u16string_view S2,
                            int32_t MaxLength, bool IgnoreCase) {
  return CompareCollatedBuffers(Collation, S1.data(), Len(S1), S2.data(), Len(S2), MaxLength,
                                IgnoreCase);
}

// Tries the platform's collator when the collation names a locale, and otherwise uses the binary
// order. A collation made of flags alone goes straight to the binary path, where only its
// ignore-case flag has an effect.
int32_t CompareCollatedBuffers(uint32_t Collation, const char16_t* Buffer1, int32_t Length1,
                               const char16_t* Buffer2, int32_t Length2, int32_t MaxLength,
                               bool IgnoreCase) {
  if (Collation != 0) {
    const uint32_t flags = CollationFlags(Collation, IgnoreCase);
    const uint32_t lcid = Collation & ~CollationFlagsMask;
    if (lcid != 0) {
      int32_t result = 0;
      // The return value tells whether the platform could compare at all, while the order itself
      // arrives in result. Only a successful call may return it, since the initial 0 would read as
      // equal.
      if (zqbpl::CompareCollated(lcid, flags, Buffer1, CollatedLength(Buffer1, Length1, MaxLength),
                                 Buffer2, CollatedLength(Buffer2, Length2, MaxLength), result))
        return result;
      // A locale the platform cannot serve falls back to the binary order.
    }
  }
  return CompareBinaryBuffers(Buffer1, Length1, Buffer2, Length2, MaxLength, IgnoreCase);
}

// The single-byte twin of CompareCollatedBuffers, with the same fallback; its binary path folds
// through AnsiUpperCaseTable.
int32_t CompareCollatedAnsiBuffers(uint32_t Collation, const char* Buffer1, int32_t Length1,
                                   const char* Buffer2, int32_t Length2, int32_t MaxLength,
                                   bool IgnoreCase) {
  if (Collation != 0) {
    const uint32_t flags = CollationFlags(Collation, IgnoreCase);
    const uint32_t lcid = Collation & ~CollationFlagsMask;
    if (lcid != 0) {
      int32_t result = 0;
      if (zqbpl::CompareCollatedAnsi(lcid, flags, Buffer1, CollatedLength(Buffer1, Length1, MaxLength),
                                     Buffer2, CollatedLength(Buffer2, Length2, MaxLength), result))
        return result;
    }
  }
  return CompareBinaryAnsiBuffers(Buffer1, Length1, Buffer2, Length2, MaxLength, IgnoreCase);
}

namespace {

// The binary comparison's key: units below 127 as one byte (unit + 1), the
// others as three (0x80 + the top four bits, then two groups of six bits,
// each + 1), so that the bytes keep the units' order and hold no zero.
template <typename Unit, typename Fold>
void AppendBinaryKey(const Unit* Buffer, int32_t Length, bool IgnoreCase, Fold Upper,
                     std::string& Key) {
  for (int32_t i = 0; i < Length; ++i) {
    uint32_t c = uint32_t(std::make_unsigned_t<Unit>(Buffer[i]));
    if (IgnoreCase) c = Upper(c);
    // The largest one-byte form is 0x7E + 1 = 0x7F, just below the smallest lead byte 0x80, so
    // short and long forms sort correctly against each other. The test comes after folding because
    // the key must encode the folded unit.
    if (c < 0x7F) {
      Key.push_back(char(c + 1));
    } else {
      // U+20AC gives 0x82, 0x03, 0x2D: the top four bits are 2, the next six are 2 and the last
      // six are 0x2C, with 1 added to both groups.
      Key.push_back(char(0x80 | (c >> 12)));
      Key.push_back(char(((c >> 6) & 0x3F) + 1));
      Key.push_back(char((c & 0x3F) + 1));
    }
  }
  // The zero is lower than every byte of an encoded unit, so a text sorts before any longer text
  // that starts with it, and a further key can be appended without running into this one.
  Key.push_back('\0');
}

// Writes one rank byte per unit and a closing zero. It succeeds only if every unit has a rank;
// rank 0 means there is none, which also keeps the terminator distinct from the data.
template <typename Unit>
bool AppendPlainRankKey(const Unit* Buffer, int32_t Length, std::string& Key) {
  const size_t start = Key.size();
  for (int32_t i = 0; i < Length; ++i) {
    const uint8_t rank = zqbpl::PlainRank(uint32_t(std::make_unsigned_t<Unit>(Buffer[i])));
    if (rank == 0) {
      // Removes the ranks already appended, so that on failure Key is exactly what the caller
      // passed in, including earlier keys stored in it.
      Key.resize(start);
      return false;
    }
    Key.push_back(char(rank));
  }
  Key.push_back('\0');
  return true;
}

}  // namespace

// Starts with ignoreCase false, so only the flags held in the collation itself count. Without a
// locale the answer is false and the platform is not asked.
bool CollationRanksPlainText(uint32_t Collation) {
  bool ignoreCase = false;
  const uint32_t flags = CollationFlags(Collation, ignoreCase);
  const uint32_t lcid = Collation & ~CollationFlagsMask;
  return lcid != 0 && zqbpl::ComparesPlainTextByRank(lcid, flags);
}

namespace {

// The sort key of Buffer in either character set: Locale appends the
// collator's key (false when the locale has none), Upper folds for the
// binary compare.
template <typename TChar, typename TLocaleKey, typename TUpper>
bool AppendKey(uint32_t Collation, bool PlainRanks, const TChar* Buffer, int32_t Length,
               std::string& Key, TLocaleKey Locale, TUpper Upper) {
  // Trailing blanks are dropped as in a comparison with MaxLength 0, so texts that compare equal
  // there through blanks alone get the same key. A negative length is treated as empty.
  Length = TrimmedUnits(Buffer, std::max(Length, 0));
  // This is the only path that can return false: the text holds a unit without a rank, and no
  // other key form is tried, as keys of different forms do not sort against each other.
  if (PlainRanks) return AppendPlainRankKey(Buffer, Length, Key);
  bool ignoreCase = false;
  if (Collation != 0) {
    const uint32_t flags = CollationFlags(Collation, ignoreCase);
    const uint32_t lcid = Collation & ~CollationFlagsMask;
    // When the locale yields no key, the binary key follows, using the ignoreCase value that
    // CollationFlags set from the collation.
    if (lcid != 0 && Locale(lcid, flags, Buffer, Length, Key)) return true;
  }
  AppendBinaryKey(Buffer, Length, ignoreCase, Upper, Key);
  return true;
}

}  // namespace

bool AppendCollatedSortKey(uint32_t Collation, bool PlainRanks, const char16_t* Buffer,
                           int32_t Length, std::string& Key) {
  return AppendKey(
      Collation, PlainRanks, Buffer, Length, Key,
      [](uint32_t Lcid, uint32_t Flags, const char16_t* B, int32_t L, std::string& K) {
        return zqbpl::AppendSortKey(Lcid, Flags, B, L, K);
      },
      WideUpper);
}

bool AppendCollatedAnsiSortKey(uint32_t Collation, bool PlainRanks, const char* Buffer,
                               int32_t Length, std::string& Key) {
  return AppendKey(
      Collation, PlainRanks, Buffer, Length, Key,
      [](uint32_t Lcid, uint32_t Flags, const char* B, int32_t L, std::string& K) {
        return zqbpl::AppendAnsiSortKey(Lcid, Flags, B, L, K);
      },
      AnsiUpper);
}

int32_t CompareBinaryText(std::u16string_view S1, std::u16string_view S2, int32_t MaxLength,
                          bool IgnoreCase) {
  return CompareBinaryBuffers(S1.data(), Len(S1), S2.data(), Len(S2), MaxLength, IgnoreCase);
}

int32_t CompareBinaryBuffers(const char16_t* Buffer1, int32_t Length1, const char16_t* Buffer2,
                             int32_t Length2, int32_t MaxLength, bool IgnoreCase) {
  return CompareBinary(Buffer1, Length1, Buffer2, Length2, MaxLength, IgnoreCase, WideUpper);
}

int32_t CompareBinaryAnsiBuffers(const char* Buffer1, int32_t Length1, const char* Buffer2,
                                 int32_t Length2, int32_t MaxLength, bool IgnoreCase) {
  return CompareBinary(Buffer1, Length1, Buffer2, Length2, MaxLength, IgnoreCase, AnsiUpper);
}

// ---- Quoting ----------------------------------------------------------------

std::u16string QuoteString(std::u16string_view S, char16_t QuoteChar) {
  std::u16string result;
  result.reserve(S.size() + 2);
  result.push_back(QuoteChar);
  for (char16_t c : S) {
    // An inner quote is written twice so that it cannot end the literal: it's in single quotes
    // becomes 'it''s'. The two reserved extra units cover only the outer quotes.
    if (c == QuoteChar) result.push_back(QuoteChar);
    result.push_back(c);
  }
  result.push_back(QuoteChar);
  return result;
}

// Does the doubling of QuoteString without the outer quotes; UndoubleChar reverses it.
std::u16string DoubleChar(char16_t Ch, std::u16string_view S) {
  std::u16string result;
  result.reserve(S.size());
  for (char16_t c : S) {
    if (c == Ch) result.push_back(Ch);
    result.push_back(c);
  }
  return result;
}

// Works from the end, so an erase never moves a unit that is still to be examined. Each pair
// becomes one unit and both are then skipped, so four in a row become two, not one; an odd one
// left over stays, making three become two.
std::u16string UndoubleChar(char16_t Ch, std::u16string_view S) {
  std::u16string result(S);
  for (size_t i = result.size(); i >= 2;) {
    if (result[i - 1] == Ch && result[i - 2] == Ch) {
      result.erase(i - 1, 1);
      i -= 2;
    } else {
      --i;
    }
  }
  return result;
}

std::u16string QuoteSQLString(std::u16string_view S) {
  std::u16string result;
  result.reserve(S.size() + 2);
  result.push_back(u'\'');
  for (char16_t c : S) {
    if (c == u'\'') {
      result.append(u"''");
    } else if (c < 32 && c != 10 && c != 13) {
      // Control characters other than line feed and carriage return are written as a code outside
      // the literal, which is closed before and reopened after it: a, tab, b becomes 'a'+#9+'b'.
      result.append(u"'+#");
      result.append(IntToString(c));
      result.append(u"+'");
    } else {
      result.push_back(c);
    }
  }
  result.push_back(u'\'');
  return result;
}

// ---- Case -------------------------------------------------------------------

std::u16string TableUpperCase(std::u16string_view S) { return MapTable(S, UpperCaseTable); }

std::u16string TableLowerCase(std::u16string_view S) { return MapTable(S, LowerCaseTable); }

std::u16string CollatedUpperCase(uint32_t Collation, std::u16string_view S) {
  return CollatedCase(Collation, S, true);
}

std::u16string CollatedLowerCase(uint32_t Collation, std::u16string_view S) {
  return CollatedCase(Collation, S, false);
}

std::u16string UpperCaseString(std::u16string_view S) { return CollatedUpperCase(0, S); }

std::u16string CapitalizeWords(std::u16string_view S) {
  const TZQBCharSet& separators = WordSeparatorChars();
  std::u16string result(S);
  // Starts true so that the first word needs no separator before it. Any other character ends the
  // word start, and the rest of the word keeps its case rather than being lowered.
  bool wordStart = true;
  for (char16_t& c : result) {
    if (separators.CharInSet(c)) {
      wordStart = true;
    } else if (wordStart) {
      c = UpperCaseTable[c];
      wordStart = false;
    }
  }
  return result;
}

// ---- Trimming and padding ---------------------------------------------------

std::u16string TrimLeadingChar(std::u16string_view S, char16_t Ch) {
  size_t i = 0;
  while (i < S.size() && S[i] == Ch) ++i;
  return std::u16string(S.substr(i));
}

std::u16string TrimTrailingChar(std::u16string_view S, char16_t Ch) {
  size_t n = S.size();
  while (n > 0 && S[n - 1] == Ch) --n;
  return std::u16string(S.substr(0, n));
}

std::u16string TrimChar(std::u16string_view S, char16_t Ch) {
  return TrimTrailingChar(TrimLeadingChar(S, Ch), Ch);
}

std::u16string TrimLeadingString(std::u16string_view S, std::u16string_view Sub) {
  // An empty Sub would match forever without shortening S, so it has to leave before the loop.
  if (Sub.empty()) return std::u16string(S);
  while (S.substr(0, Sub.size()) == Sub) S.remove_prefix(Sub.size());
  return std::u16string(S);
}

std::u16string TrimTrailingString(std::u16string_view S, std::u16string_view Sub) {
  if (Sub.empty()) return std::u16string(S);
  // The size check must come first: with S shorter than Sub the subtraction would wrap and substr
  // would throw.
  while (S.size() >= Sub.size() && S.substr(S.size() - Sub.size()) == Sub)
    S.remove_suffix(Sub.size());
  return std::u16string(S);
}

std::u16string TrimString(std::u16string_view S, std::u16string_view Sub) {
  return TrimTrailingString(TrimLeadingString(S, Sub), Sub);
}

std::u16string TrimBlanks(std::u16string_view S) {
  // Nothing to trim at either end: the text as it is, without the copies.
  if (S.empty() || (S.front() != u' ' && S.front() != u'\r' && S.back() != u' ' && S.back() != u'\n'))
    return std::u16string(S);
  // Spaces go first, then whole line ends, in one pass each. Spaces that only come to the surface
  // after a line end was removed therefore stay: a line end followed by ' a' gives ' a'.
  return TrimString(TrimChar(S, u' '), kCRLF);
}

std::u16string TrimLeadingZeros(std::u16string_view S) {
  // Stops before the last unit, so '007' becomes '7' and '000' becomes '0' rather than an empty
  // text.
  size_t i = 0;
  while (i + 1 < S.size() && S[i] == u'0') ++i;
  return std::u16string(S.substr(i));
}

std::u16string PadLeft(std::u16string_view S, int32_t Length, char16_t PadChar) {
  const size_t length = size_t(std::max(Length, 0));
  // A text that is too long is cut to its first units: '12345' at length 3 gives '123'. A negative
  // length counts as 0 and yields an empty text.
  if (S.size() >= length) return std::u16string(S.substr(0, length));
  std::u16string result(length - S.size(), PadChar);
  result.append(S);
  return result;
}

std::u16string PadWithZeros(std::u16string_view S, int32_t Length) {
  // Unlike PadLeft this never cuts. It also returns early for a zero or negative Length, which
  // keeps the unsigned subtraction below from wrapping.
  if (Len(S) >= Length) return std::u16string(S);
  std::u16string result(size_t(Length) - S.size(), u'0');
  result.append(S);
  return result;
}

// Counts the units after the last separator and adds the missing zeros: '2.5' with 4 decimals
// becomes '2.5000', and '7' with 2 becomes '7.00'. Extra decimals are kept, not rounded or cut.
std::u16string PadDecimals(std::u16string_view NumberText, int32_t Decimals, char16_t Separator) {
  std::u16string result(NumberText);
  const size_t pos = result.rfind(Separator);
  int32_t have = 0;
  if (pos == std::u16string::npos) {
    result.push_back(Separator);
  } else {
    have = Len(result) - int32_t(pos) - 1;
  }
  if (have < Decimals) result.append(size_t(Decimals - have), u'0');
  return result;
}

// ---- Search, replace and build ----------------------------------------------

int32_t TextPos(std::u16string_view SubStr, std::u16string_view S) {
  if (SubStr.empty()) return 0;
  const size_t pos = S.find(SubStr);
  // Positions are 1-based, which leaves 0 free to mean not found; an empty SubStr also gives 0.
  return pos == std::u16string_view::npos ? 0 : int32_t(pos) + 1;
}

int32_t LastPos(std::u16string_view SubStr, std::u16string_view S) {
  if (SubStr.empty()) return 0;
  const size_t pos = S.rfind(SubStr);
  return pos == std::u16string_view::npos ? 0 : int32_t(pos) + 1;
}

std::u16string RightString(std::u16string_view S, int32_t Count) {
  if (Count <= 0) return std::u16string();
  if (size_t(Count) >= S.size()) return std::u16string(S);
  return std::u16string(S.substr(S.size() - size_t(Count)));
}

int32_t CountOccurrences(std::u16string_view SubStr, std::u16string_view S) {
  if (SubStr.empty()) return 0;
  int32_t count = 0;
  // The search resumes behind each match, so overlapping ones are not counted: 'aa' occurs once in
  // 'aaa'.
  for (size_t pos = S.find(SubStr); pos != std::u16string_view::npos;
       pos = S.find(SubStr, pos + SubStr.size()))
    ++count;
  return count;
}

// Searches the folded copies when case is ignored but copies the kept pieces from S, so text
// outside the matches retains its case. Inserted text is never searched, so replacing 'x' by 'xx'
// ends after one pass.
std::u16string ReplaceText(std::u16string_view S, std::u16string_view OldText,
                           std::u16string_view NewText, bool IgnoreCase) {
  if (OldText.empty()) return std::u16string(S);
  std::u16string foldedText;
  std::u16string foldedOld;
  std::u16string_view text = S;
  std::u16string_view old = OldText;
  if (IgnoreCase) {
    foldedText = PlatformUpperCase(S);
    foldedOld = PlatformUpperCase(OldText);
    text = foldedText;
    old = foldedOld;
  }
  std::u16string result;
  result.reserve(S.size());
  size_t from = 0;
  for (size_t pos = text.find(old); pos != std::u16string_view::npos; pos = text.find(old, from)) {
    result.append(S.substr(from, pos - from));
    result.append(NewText);
    from = pos + old.size();
  }
  result.append(S.substr(from));
  return result;
}

std::u16string ReplaceAt(std::u16string_view S, std::u16string_view OldText, int32_t Position,
                         std::u16string_view NewText) {
  std::u16string result(S);
  // Position is 1-based, and one past the end is allowed, where NewText is simply appended. Any
  // other position outside the text leaves it unchanged.
  if (Position < 1 || size_t(Position) > result.size() + 1) return result;
  const size_t at = size_t(Position) - 1;
  // Only the length of OldText is used; the caller must know that it stands at this position. Near
  // the end, erase removes just what is there.
  result.erase(at, OldText.size());
  result.insert(at, NewText);
  return result;
}

// Cuts the first token off S and returns it: 'a;b;c' split at ';' returns 'a' and leaves 'b;c'.
// With no delimiter found, or an empty one, the whole text is the token and S becomes empty.
std::u16string ExtractToken(std::u16string& S, std::u16string_view Delimiter) {
  const size_t pos = Delimiter.empty() ? std::u16string::npos : S.find(Delimiter);
  std::u16string token;
  if (pos == std::u16string::npos) {
    token.swap(S);
  } else {
    token = S.substr(0, pos);
    S.erase(0, pos + Delimiter.size());
  }
  return token;
}

void AppendWithSeparator(std::u16string_view Value, std::u16string& Builder,
                         std::u16string_view Separator) {
  // An empty Builder is taken as having no entries, so empty values at the start leave no
  // separator behind.
  if (!Builder.empty()) Builder.append(Separator);
  Builder.append(Value);
}

std::u16string RepeatString(std::u16string_view S, int32_t Count) {
  std::u16string result;
  if (Count < 1) return result;
  result.reserve(S.size() * size_t(Count));
  for (int32_t i = 0; i < Count; ++i) result.append(S);
  return result;
}

std::u16string JoinLines(const TZQBStringsArray& Strings, int32_t Count) {
  // Count is limited to 0 through the number of strings, so a negative or too large value cannot
  // index outside the array.
  const size_t n = std::min(size_t(std::max(Count, 0)), Strings.size());
  std::u16string result;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) result.append(kCRLF);
    result.append(Strings[i]);
  }
  return result;
}

// Copies Text and, once count reaches MaxLineLength, breaks at the last remembered break
// character. With limit 3 and a blank as break character, 'ab cd' overflows at 'c' and the blank
// becomes BreakText. Without such a character the line is cut where it is if ForceBreak is set,
// and otherwise runs on past the limit.
std::u16string WrapText(std::u16string_view Text, std::u16string_view BreakText,
                        std::u16string_view BreakChars, int32_t MaxLineLength, bool ForceBreak) {
  constexpr size_t kNone = size_t(-1);
  std::u16string out;
  out.reserve(Text.size());
  int32_t count = 0;
  size_t breakPos = kNone;  // index in Text of the remembered break character
  size_t breakOut = 0;      // output length before it
  for (size_t i = 0; i < Text.size(); ++i) {
    const char16_t ch = Text[i];
    if (ch == u'\r' || ch == u'\n') {
      count = 0;
    } else if (BreakChars.find(ch) != std::u16string_view::npos) {
      breakPos = i;
      // Kept apart from breakPos because earlier insertions of BreakText can make positions in the
      // output differ from those in Text.
      breakOut = out.size();
    }
    if (count >= MaxLineLength && (breakPos != kNone || ForceBreak)) {
      if (breakPos != kNone && breakPos != i) {
        // The current unit is added before the remembered break character, one unit at breakOut,
        // is replaced, so the text after that character moves to the new line intact.
        out.push_back(ch);
        out.replace(breakOut, 1, BreakText);
        count = int32_t(i - breakPos);
      } else if (ForceBreak) {
        out.push_back(ch);
        out.append(BreakText);
        count = 0;
      } else {
        // Reached when the current unit is itself the break character and ForceBreak is off:
        // BreakText takes its place, whereas the forced branch keeps the unit and puts BreakText
        // after it.
        out.append(BreakText);
        count = 0;
      }
      // The remembered character has been used or passed by this break; keeping it would let a
      // later overflow replace a unit at an outdated output position.
      breakPos = kNone;
    } else {
      out.push_back(ch);
    }
    ++count;
  }
  return out;
}

// ---- Lengths and character sets ---------------------------------------------

int32_t StringLength(std::u16string_view S) { return Len(S); }

int32_t UnicodeStringLength(std::u16string_view S) { return Len(S); }

int32_t AnsiStringLength(std::string_view S) { return static_cast<int32_t>(S.size()); }

int32_t StringByteSize(std::u16string_view S) { return Len(S) * 2; }

int32_t TrimmedLength(std::u16string_view S) { return TrimmedUnits(S.data(), Len(S)); }

int32_t BufferTrimmedLength(const char16_t* Buffer, int32_t Count) {
  return TrimmedUnits(Buffer, Count);
}

int32_t AnsiBufferTrimmedLength(const char* Buffer, int32_t Count) {
  return TrimmedUnits(Buffer, Count);
}

std::u16string GetCharacterSetName(int32_t CharSet) {
  switch (CharSet) {
    case CharacterSetAnsi:
      return u"ANSI";
    case CharacterSetUnicode:
      return u"Unicode";
    default:
      return u"Unknown";
  }
}

int32_t GetCharSize(int32_t CharSet) {
  switch (CharSet) {
    case CharacterSetAnsi:
      return 1;
    case CharacterSetUnicode:
      return 2;
    default:
      // Zero marks an unknown character set, so a caller must test for it before dividing by the
      // size.
      return 0;
  }
}

bool HasUnicodeBOM(const TZQBBytes& Bytes) {
  // Matches only the little-endian mark FF FE.
  return Bytes.size() >= 2 && Bytes[0] == 0xFF && Bytes[1] == 0xFE;
}

bool LooksLikeUnicodeText(const TZQBBytes& Bytes) {
  // A heuristic on the first unit: 'a' in UTF-16LE is 61 00, so one byte is zero. Text starting
  // with a unit such as U+20AC (AC 20) is not recognized, nor is a leading FF FE mark, which
  // HasUnicodeBOM tests for.
  return Bytes.size() >= 2 && (Bytes[0] == 0 || Bytes[1] == 0);
}

std::u16string NewGUIDString() { return zqbpl::Utf8ToUtf16(zqbpl::NewGUIDText()); }

// Accepts a single path component: 'a.txt' passes, while '..', 'a/b' and 'C:x' do not. Both slash
// forms are refused on every platform, and so is a zero unit, at which C-style file calls would
// end the name.
bool IsPlainFileName(std::u16string_view Name) {
  if (Name.empty() || Name == u"." || Name == u"..") return false;
  for (char16_t c : Name)
    if (c == u'/' || c == u'\\' || c == u':' || c == u'\0') return false;
  return true;
}
