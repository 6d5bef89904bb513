// Character sets, the engine's character classes, case tables and name checks.
#include "engine/foundation/zqbcharset.h"

#include <gtest/gtest.h>

namespace {

TEST(TZQBCharSet, WidensOnDemand) {
  TZQBCharSet set;
  EXPECT_EQ(set.Bitmap().BitCount(), 256);
  EXPECT_FALSE(set.CharInSet(char16_t(300)));
  set.AddChar(char16_t(300));
  EXPECT_TRUE(set.CharInSet(char16_t(300)));
  // The width is the highest code added plus one, so 300 needs 301 bits. Lookups past the width
  // answer false without widening.
  EXPECT_EQ(set.Bitmap().BitCount(), 301);
  set.RemoveChar(char16_t(300));
  EXPECT_FALSE(set.CharInSet(char16_t(300)));
  set.RemoveChar(char16_t(5000));  // beyond the width: left alone
  EXPECT_EQ(set.Bitmap().BitCount(), 301);
}

TEST(TZQBCharSet, RangesAndAsString) {
  TZQBCharSet set;
  set.AddCharRange(u'c', u'a');  // nothing added, still widened
  EXPECT_EQ(set.AsString(), u"");
  set.AddCharRange(u'x', u'z');
  set.AddChar(u'A');
  // AsString lists members by code, not in the order added, so A (65) comes before x, y and z.
  EXPECT_EQ(set.AsString(), u"Axyz");
  EXPECT_TRUE(set.CharInSet('y'));  // the 8-bit form
  // Where char is signed, '\xFF' is -1, so the 8-bit form has to map it to code 255, not to a
  // negative index or 0xFFFF.
  EXPECT_FALSE(set.CharInSet('\xFF'));
  set.AddChar(char16_t(255));
  EXPECT_TRUE(set.CharInSet('\xFF'));
  set.AddChar(char16_t(0xFFFF));
  EXPECT_TRUE(set.CharInSet(char16_t(0xFFFF)));
  EXPECT_EQ(set.Bitmap().BitCount(), 65536);
}

struct ClassCase {
  const TZQBCharSet& (*Class)();
  const char* name;
  std::u16string members;  // all members below 256, ascending
};

// Both ends are included. Appending one code at a time keeps code 0, where a string built from a
// plain literal would end.
std::u16string Range(int From, int To) {
  std::u16string s;
  for (int c = From; c <= To; ++c) s.push_back(char16_t(c));
  return s;
}

std::u16string Extended() {
  return std::u16string{131, 138, 140, 142, 154, 156, 158, 159} + Range(192, 214) +
         Range(216, 246) + Range(248, 255);
}

TEST(CharClasses, MembersAreExactlyTheListedCodes) {
  const std::u16string az = Range('a', 'z');
  const std::u16string AZ = Range('A', 'Z');
  const std::u16string digits = Range('0', '9');
  // Members must be written in ascending order, because they are compared with AsString as text.
  // Below 256, WordSeparatorChars is exactly what DigitChars and LetterChars leave over, so a code
  // moved into or out of those two has to move here as well; the underscore counts as a separator
  // although it may start an identifier.
  const ClassCase cases[] = {
      {DateFormatChars, "DateFormatChars", u"DMYdmy"},
      {TimeFormatChars, "TimeFormatChars", u"HMNSZhmnsz"},
      {AMPMChars, "AMPMChars", u"AMPamp"},
      {WhitespaceChars, "WhitespaceChars", Range(0, 32)},
      {IdentifierChars, "IdentifierChars", u" #()-" + digits + AZ + u"_" + az + Extended()},
      {LoginNameChars, "LoginNameChars", u" ()-." + digits + AZ + u"_" + az + Extended()},
      {IdentifierStartChars, "IdentifierStartChars", AZ + u"_" + az + Extended()},
      {LowerCaseLetters, "LowerCaseLetters", az + Range(224, 246) + Range(248, 254)},
      {UpperCaseLetters, "UpperCaseLetters", AZ + Range(192, 214) + Range(216, 222)},
      {AlphaNumericChars, "AlphaNumericChars", digits + AZ + az},
      {DigitChars, "DigitChars", digits},
      {LetterChars, "LetterChars", AZ + az + Extended()},
      {WordSeparatorChars, "WordSeparatorChars",
       Range(0, 47) + Range(58, 64) + Range(91, 96) + Range(123, 130) + Range(132, 137) +
           u"\u008B\u008D" + Range(143, 153) + u"\u009B\u009D" + Range(160, 191) + u"\u00D7" +
           u"\u00F7"},
      {LineBreakChars, "LineBreakChars", u"\n\r"},
      {QuoteChars, "QuoteChars", u"\"'"},
      {ExponentChars, "ExponentChars", u"Ee"},
      {SignChars, "SignChars", u"+-"},
      {FormatSpecChars, "FormatSpecChars", u"Ss"},
      {CommaTextQuoteChars, "CommaTextQuoteChars", Range(0, 32) + u","},
      {XMLTagChars, "XMLTagChars", u"/<>"},
  };
  for (const ClassCase& c : cases) {
    EXPECT_EQ(c.Class().AsString(), c.members) << c.name;
    // Cutting 256 or 0x4E00 down to eight bits would give 0, a member of WhitespaceChars, so these
    // two checks catch a lookup that truncates.
    EXPECT_FALSE(c.Class().CharInSet(char16_t(256))) << c.name;
    EXPECT_FALSE(c.Class().CharInSet(char16_t(0x4E00))) << c.name;
  }
}

TEST(CaseTables, FoldOnlyLatin1Letters) {
  struct Pair {
    int upper, lower;
  };
  // The distance between cases is not constant: 32 for 192 and 224, 16 for 138 and 154, 96 for 159
  // and 255. A fixed offset could not replace the tables.
  const Pair pairs[] = {{'A', 'a'}, {'Z', 'z'}, {192, 224}, {214, 246}, {216, 248},
                        {222, 254}, {138, 154}, {140, 156}, {142, 158}, {159, 255}};
  for (const Pair& p : pairs) {
    EXPECT_EQ(UpperCaseTable[p.lower], p.upper) << p.lower;
    EXPECT_EQ(LowerCaseTable[p.upper], p.lower) << p.upper;
    EXPECT_EQ(UpperCaseTable[p.upper], p.upper) << p.upper;
    EXPECT_EQ(LowerCaseTable[p.lower], p.lower) << p.lower;
  }
  // Codes such as 0x100 and 0x101, or 0x391 and 0x3B1, are case pairs in Unicode but must map to
  // themselves here.
  for (int unpaired : std::initializer_list<int>{181, 223, 131, 215, 247, '0', '_', 0x100, 0x101,
                                                 0x3B1, 0x391, 0xFFFF}) {
    EXPECT_EQ(UpperCaseTable[unpaired], unpaired) << unpaired;
    EXPECT_EQ(LowerCaseTable[unpaired], unpaired) << unpaired;
  }
  for (int c = 0; c < 256; ++c) {
    EXPECT_EQ(AnsiUpperCaseTable[c], UpperCaseTable[c]) << c;
    EXPECT_EQ(AnsiLowerCaseTable[c], LowerCaseTable[c]) << c;
  }
}

TEST(CharTests, ClassPredicates) {
  EXPECT_TRUE(IsIdentifierStartChar(u'_'));
  EXPECT_FALSE(IsIdentifierStartChar(u'1'));
  EXPECT_TRUE(IsIdentifierChar(u'1'));
  // The predicate is narrower than the IdentifierChars set, which does contain the space.
  EXPECT_FALSE(IsIdentifierChar(u' '));  // start chars or digits only
  EXPECT_TRUE(IsDigitChar(u'9'));
  EXPECT_TRUE(IsWhitespaceChar(u'\t'));
  EXPECT_FALSE(IsWhitespaceChar(char16_t(0xA0)));
  EXPECT_TRUE(IsLineBreakChar(u'\r'));
  EXPECT_TRUE(IsSignChar(u'-'));
  EXPECT_TRUE(IsExponentChar(u'e'));
  EXPECT_FALSE(IsExponentChar(u'x'));
}

TEST(NameChecks, IdentifierAndLoginNames) {
  struct NameCase {
    const char16_t* name;
    bool identifier;
    bool login;
  };
  // The first character must be a start character, which rules out "2ndTable" and " a"; later ones
  // may be digits, spaces or brackets. The two checks part over '.', allowed only in login names,
  // and '#', allowed only in identifiers. Empty names fail both.
  const NameCase cases[] = {
      {u"Order Details (2019)", true, true},
      {u"2ndTable", false, false},
      {u"a.b", false, true},
      {u"j.smith", false, true},
      {u"", false, false},
      {u"_x#1", true, false},
      {u"\u00C9cole", true, true},
      {u"\u4E2D", false, false},
      {u" a", false, false},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(IsValidIdentifierName(c.name), c.identifier) << "identifier case";
    EXPECT_EQ(IsValidLoginName(c.name), c.login) << "login case";
  }
}

TEST(NameChecks, MakeValidIdentifierName) {
  // Bad characters are replaced one for one, so the leading 1 becomes an underscore instead of
  // gaining a prefix. An empty name stays empty, and so still fails IsValidIdentifierName.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"1a.b", u"_a_b"}, {u"", u""}, {u"ok name", u"ok name"}, {u"a\u4E2Db", u"a_b"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(MakeValidIdentifierName(in), out);
}

}  // namespace
