// Character sets, character classes and case tables (see zqbcharset.h).
#include "engine/foundation/zqbcharset.h"

namespace {

// Codes 0 to 255 fill positions 1 to 256, so none of the classes built below has to widen its
// bitmap.
constexpr int32_t kInitialPositions = 256;

// ExtendedLetters: the letters of code page 1252 outside A..Z and a..z.
void AddExtendedLetters(TZQBCharSet& Set) {
  // The ranges below step over 215 and 247, the multiplication and division signs, which are not
  // letters. WordSeparatorChars spells out the complement of this list by hand, so a change here
  // needs the matching change there.
  for (char16_t c : {131, 138, 140, 142, 154, 156, 158, 159}) Set.AddChar(c);
  Set.AddCharRange(192, 214);
  Set.AddCharRange(216, 246);
  Set.AddCharRange(248, 255);
}

void AddChars(TZQBCharSet& Set, std::u16string_view Chars) {
  for (char16_t c : Chars) Set.AddChar(c);
}

void AddLatinLetters(TZQBCharSet& Set) {
  Set.AddCharRange(u'A', u'Z');
  Set.AddCharRange(u'a', u'z');
}

// The classes, members in creation order (destroyed in reverse at exit).
struct TZQBCharClasses {
  TZQBCharSet DateFormatChars, TimeFormatChars, AMPMChars, WhitespaceChars, IdentifierChars,
      LoginNameChars, IdentifierStartChars, LowerCaseLetters, UpperCaseLetters, AlphaNumericChars,
      DigitChars, LetterChars, WordSeparatorChars, LineBreakChars, QuoteChars, ExponentChars,
      SignChars, FormatSpecChars, CommaTextQuoteChars, XMLTagChars;

  // Fills every set once, and Classes() then hands the object out as const, so the sets cannot be
  // changed through the accessors.
  TZQBCharClasses() {
    AddChars(DateFormatChars, u"dDmMyY");
    AddChars(TimeFormatChars, u"hHmMsSzZnN");
    AddChars(AMPMChars, u"aAmMpP");
    // Takes in all control codes as well as the space, so tab, line feed and code 0 count as
    // whitespace.
    WhitespaceChars.AddCharRange(0, 32);

    // These are the characters allowed after the first one, which is tested against
    // IdentifierStartChars. Spaces, hyphens and parentheses are therefore legal inside a name, but
    // not at its start.
    AddChars(IdentifierChars, u" _-()#");
    AddLatinLetters(IdentifierChars);
    IdentifierChars.AddCharRange(u'0', u'9');
    AddExtendedLetters(IdentifierChars);

    // Differs from IdentifierChars in two characters: the full stop is allowed and the number sign
    // is not.
    AddChars(LoginNameChars, u" ._-()");
    AddLatinLetters(LoginNameChars);
    LoginNameChars.AddCharRange(u'0', u'9');
    AddExtendedLetters(LoginNameChars);

    IdentifierStartChars.AddChar(u'_');
    AddLatinLetters(IdentifierStartChars);
    AddExtendedLetters(IdentifierStartChars);

    // Holds only letters whose partner lies exactly 32 codes away. Codes 154, 156, 158 and 255 are
    // missing here, although they are in LetterChars and UpperCaseTable folds them.
    LowerCaseLetters.AddCharRange(u'a', u'z');
    LowerCaseLetters.AddCharRange(224, 246);
    LowerCaseLetters.AddCharRange(248, 254);

    UpperCaseLetters.AddCharRange(u'A', u'Z');
    UpperCaseLetters.AddCharRange(192, 214);
    UpperCaseLetters.AddCharRange(216, 222);

    // ASCII only: an accented letter is in LetterChars but not in this set.
    AddLatinLetters(AlphaNumericChars);
    AlphaNumericChars.AddCharRange(u'0', u'9');

    DigitChars.AddCharRange(u'0', u'9');

    AddLatinLetters(LetterChars);
    AddExtendedLetters(LetterChars);

    // Together these ranges are every code in 0..255 that is neither an ASCII letter or digit nor
    // an extended letter. The underscore (95) falls in 91..96, so it separates words even though
    // identifiers may contain it.
    WordSeparatorChars.AddCharRange(0, 47);
    WordSeparatorChars.AddCharRange(58, 64);
    WordSeparatorChars.AddCharRange(91, 96);
    WordSeparatorChars.AddCharRange(123, 130);
    WordSeparatorChars.AddCharRange(132, 137);
    WordSeparatorChars.AddChar(139);
    WordSeparatorChars.AddChar(141);
    WordSeparatorChars.AddCharRange(143, 153);
    WordSeparatorChars.AddChar(155);
    WordSeparatorChars.AddChar(157);
    WordSeparatorChars.AddCharRange(160, 191);
    WordSeparatorChars.AddChar(215);
    WordSeparatorChars.AddChar(247);

    LineBreakChars.AddChar(10);
    LineBreakChars.AddChar(13);
    AddChars(QuoteChars, u"\"'");
    AddChars(ExponentChars, u"Ee");
    AddChars(SignChars, u"+-");
    AddChars(FormatSpecChars, u"sS");
    CommaTextQuoteChars.AddCharRange(0, 32);
    CommaTextQuoteChars.AddChar(u',');
    AddChars(XMLTagChars, u"<>/");
  }
};

const TZQBCharClasses& Classes() {
  // A function-local static is built on the first call, and the language makes concurrent first
  // calls wait for it. Initialisers of other statics can therefore use the classes whatever the
  // order of translation units.
  static const TZQBCharClasses classes;
  return classes;
}

constexpr bool IsUpperLetter(uint32_t c) {
  // Code 215 is left out because adding 32 would turn the multiplication sign into the division
  // sign, and 223 because it would become 255, which is the partner of 159.
  return (c >= 'A' && c <= 'Z') || (c >= 192 && c <= 214) || (c >= 216 && c <= 222);
}

constexpr bool IsLowerLetter(uint32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 224 && c <= 246) || (c >= 248 && c <= 254);
}

constexpr char16_t LowerOf(uint32_t c) {
  if (IsUpperLetter(c)) return char16_t(c + 32);
  // These four pairs are not 32 codes apart, so they are listed singly. UpperOf holds the same
  // pairs in reverse, and the two lists must stay in step.
  switch (c) {
    case 138:
      return 154;
    case 140:
      return 156;
    case 142:
      return 158;
    case 159:
      return 255;
    default:
      return char16_t(c);
  }
}

constexpr char16_t UpperOf(uint32_t c) {
  // Code 255 is not covered by IsLowerLetter, so it reaches the switch and becomes 159 instead of
  // 223.
  if (IsLowerLetter(c)) return char16_t(c - 32);
  switch (c) {
    case 154:
      return 138;
    case 156:
      return 140;
    case 158:
      return 142;
    case 255:
      return 159;
    default:
      return char16_t(c);
  }
}

template <typename T, size_t N, typename F>
constexpr std::array<T, N> BuildTable(F Map) {
  // The index is the character code and the entry its mapped code. For the 256-entry tables,
  // LowerOf and UpperOf stay within 0..255, so narrowing to uint8_t loses nothing.
  std::array<T, N> table{};
  for (size_t c = 0; c < N; ++c) table[c] = T(Map(uint32_t(c)));
  return table;
}

}  // namespace

// One entry for each possible char16_t, so any code unit can index the table without a bounds
// check. constinit makes the build fail if the table could not be computed at compile time.
constinit const std::array<char16_t, 65536> LowerCaseTable = BuildTable<char16_t, 65536>(LowerOf);
constinit const std::array<char16_t, 65536> UpperCaseTable = BuildTable<char16_t, 65536>(UpperOf);
constinit const std::array<uint8_t, 256> AnsiLowerCaseTable = BuildTable<uint8_t, 256>(LowerOf);
constinit const std::array<uint8_t, 256> AnsiUpperCaseTable = BuildTable<uint8_t, 256>(UpperOf);

// ---- TZQBCharSet ------------------------------------------------------------

TZQBCharSet::TZQBCharSet() { FBitmap.SetBitCount(kInitialPositions); }

TZQBCharSet::~TZQBCharSet() = default;

void TZQBCharSet::Widen(int32_t Positions) {
  // Only ever grows the bitmap, so adding a low code after a high one keeps the high one.
  if (Positions > FBitmap.BitCount()) FBitmap.SetBitCount(Positions);
}

void TZQBCharSet::AddChar(char16_t Value) {
  // Widening has to come first so that the position exists when its bit is set. The sum is done in
  // 32 bits because code 65535 needs position 65536.
  Widen(int32_t(Value) + 1);
  FBitmap.SetBit(int32_t(Value) + 1);
}

void TZQBCharSet::AddCharRange(char16_t FromValue, char16_t ToValue) {
  Widen(int32_t(ToValue) + 1);
  // The counter is wider than char16_t on purpose: with ToValue 65535, a 16-bit counter would wrap
  // to 0 and the loop would never end.
  for (int32_t c = FromValue; c <= int32_t(ToValue); ++c) FBitmap.SetBit(c + 1);
}

void TZQBCharSet::RemoveChar(char16_t Value) { FBitmap.ClearBit(int32_t(Value) + 1); }

bool TZQBCharSet::CharInSet(char Value) const {
  // Where char is signed, a byte such as 233 arrives as -23. Going through unsigned char restores
  // 233 and so position 234.
  return FBitmap.BitSet(int32_t(static_cast<unsigned char>(Value)) + 1);
}

bool TZQBCharSet::CharInSet(char16_t Value) const { return FBitmap.BitSet(int32_t(Value) + 1); }

std::u16string TZQBCharSet::AsString() const {
  std::u16string result;
  // Positions are 1-based, so 0 starts the scan before the first one, and subtracting 1 turns a
  // position back into its code.
  int32_t pos = 0;
  while (FBitmap.NextBitSet(pos)) result.push_back(char16_t(pos - 1));
  return result;
}

// ---- Classes ----------------------------------------------------------------

const TZQBCharSet& DateFormatChars() { return Classes().DateFormatChars; }
const TZQBCharSet& TimeFormatChars() { return Classes().TimeFormatChars; }
const TZQBCharSet& AMPMChars() { return Classes().AMPMChars; }
const TZQBCharSet& WhitespaceChars() { return Classes().WhitespaceChars; }
const TZQBCharSet& IdentifierChars() { return Classes().IdentifierChars; }
const TZQBCharSet& LoginNameChars() { return Classes().LoginNameChars; }
const TZQBCharSet& IdentifierStartChars() { return Classes().IdentifierStartChars; }
const TZQBCharSet& LowerCaseLetters() { return Classes().LowerCaseLetters; }
const TZQBCharSet& UpperCaseLetters() { return Classes().UpperCaseLetters; }
const TZQBCharSet& AlphaNumericChars() { return Classes().AlphaNumericChars; }
const TZQBCharSet& DigitChars() { return Classes().DigitChars; }
const TZQBCharSet& LetterChars() { return Classes().LetterChars; }
const TZQBCharSet& WordSeparatorChars() { return Classes().WordSeparatorChars; }
const TZQBCharSet& LineBreakChars() { return Classes().LineBreakChars; }
const TZQBCharSet& QuoteChars() { return Classes().QuoteChars; }
const TZQBCharSet& ExponentChars() { return Classes().ExponentChars; }
const TZQBCharSet& SignChars() { return Classes().SignChars; }
const TZQBCharSet& FormatSpecChars() { return Classes().FormatSpecChars; }
const TZQBCharSet& CommaTextQuoteChars() { return Classes().CommaTextQuoteChars; }
const TZQBCharSet& XMLTagChars() { return Classes().XMLTagChars; }

// ---- Character tests and name helpers ---------------------------------------

bool IsIdentifierStartChar(char16_t Ch) { return Classes().IdentifierStartChars.CharInSet(Ch); }
bool IsDigitChar(char16_t Ch) { return Classes().DigitChars.CharInSet(Ch); }
// Narrower than the IdentifierChars class: only letters, digits and the underscore pass. A hyphen
// fails here, yet IsValidIdentifierName accepts it after the first character.
bool IsIdentifierChar(char16_t Ch) {
  const TZQBCharClasses& c = Classes();
  return c.IdentifierStartChars.CharInSet(Ch) || c.DigitChars.CharInSet(Ch);
}
bool IsWhitespaceChar(char16_t Ch) { return Classes().WhitespaceChars.CharInSet(Ch); }
bool IsLineBreakChar(char16_t Ch) { return Classes().LineBreakChars.CharInSet(Ch); }
bool IsSignChar(char16_t Ch) { return Classes().SignChars.CharInSet(Ch); }
bool IsExponentChar(char16_t Ch) { return Classes().ExponentChars.CharInSet(Ch); }

namespace {

bool IsValidName(std::u16string_view Name, const TZQBCharSet& Rest) {
  // An empty name is invalid, and testing that first keeps Name[0] within bounds.
  if (Name.empty() || !Classes().IdentifierStartChars.CharInSet(Name[0])) return false;
  for (size_t i = 1; i < Name.size(); ++i)
    if (!Rest.CharInSet(Name[i])) return false;
  return true;
}

}  // namespace

bool IsValidIdentifierName(std::u16string_view Name) {
  return IsValidName(Name, Classes().IdentifierChars);
}

bool IsValidLoginName(std::u16string_view Name) {
  return IsValidName(Name, Classes().LoginNameChars);
}

// Works unit by unit and keeps the length: "1a!" becomes "_a_". Units above 255 are in no class,
// so a surrogate pair turns into two underscores. An empty name stays empty and so remains
// invalid.
std::u16string MakeValidIdentifierName(std::u16string_view Name) {
  const TZQBCharClasses& c = Classes();
  std::u16string result(Name);
  for (size_t i = 0; i < result.size(); ++i) {
    const TZQBCharSet& allowed = i == 0 ? c.IdentifierStartChars : c.IdentifierChars;
    if (!allowed.CharInSet(result[i])) result[i] = u'_';
  }
  return result;
}
