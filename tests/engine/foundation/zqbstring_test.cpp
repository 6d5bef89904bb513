// Text helpers and the message formatter.
#include "engine/foundation/zqbstring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/zqbpltext.h"

namespace zqbstring_test {

namespace {

// A percent sign cannot be escaped: in "%%s" the first one is plain text and the rest is a
// placeholder, giving "%v". Placeholders match in either case, so %S takes an argument while %d
// stays as text. Surplus arguments are dropped.
TEST(FormatMessageText, PlaceholdersTakeArgumentsLeftToRight) {
  struct Case {
    const char16_t* templ;
    // An initializer_list does not own its elements. Aggregate initialization of the local table
    // keeps the backing arrays alive as long as cases. A Case built in a helper and returned would
    // leave args dangling.
    std::initializer_list<std::u16string_view> args;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"A %s and %d and %S%", {u"x", u"y"}, u"A x and %d and y%"},
      {u"%%s", {u"v"}, u"%v"},
      {u"%s", {u"%s", u"z"}, u"%s"},  // an argument is never rescanned
      {u"%s%s", {u"a", u"b", u"c"}, u"ab"},
      {u"100%", {}, u"100%"},
      {u"no args %s", {}, u"no args %s"},  // a placeholder without argument stays
      {u"%s and %s", {u"only"}, u"only and %s"},
      {u"ZorbricDB Error #%s ", {u"601"}, u"ZorbricDB Error #601 "},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatMessageText(c.templ, c.args), c.result) << std::u16string_view(c.templ).size();
  const TZQBStringsArray args = {u"1", u"2"};
  EXPECT_EQ(FormatMessageText(u"(%s,%s)", args), u"(1,2)");
}

// Trailing spaces are dropped before comparing, but a trailing tab counts. Results are exactly -1,
// 0 or 1, so the checks can name the value.
TEST(TextCompare, PlainComparisons) {
  EXPECT_TRUE(EqualsIgnoreCase(u"Table1  ", u"TABLE1"));
  EXPECT_FALSE(EqualsCaseSensitive(u"a\t", u"a"));
  EXPECT_TRUE(EqualsCaseSensitive(u"a ", u"a"));
  EXPECT_FALSE(EqualsCaseSensitive(u"A", u"a"));
  // Code units decide here: 'B' is 66 and 'a' is 97. With case folded, as on the next line, the
  // order turns round.
  EXPECT_EQ(CompareCaseSensitive(u"B", u"a"), -1);
  EXPECT_EQ(CompareIgnoreCase(u"B", u"a"), 1);
  EXPECT_EQ(CompareIgnoreCase(u"\u00E9", u"\u00C9"), 0);  // Latin-1 folds
  EXPECT_EQ(CompareIgnoreCase(u"\u03B1", u"\u0391"), 1);  // beyond 255 does not
  EXPECT_EQ(CompareCaseSensitive(u"\uFFFF", u"a"), 1);    // unsigned code units
  EXPECT_EQ(CompareCaseSensitive(u"", u"   "), 0);
  EXPECT_EQ(CompareCaseSensitive(u"ab", u"abc"), -1);
}

// The limit selects between two modes. With 0, trailing spaces are dropped and the whole texts
// compared. With a positive limit spaces count, and n is the smallest of both lengths and the
// limit. If the first n units match, the result is 0 when n reached the limit, otherwise the
// lengths decide: "xy " against "xy" with limit 10 has n = 2 and lengths 3 and 2, so 1.
TEST(TextCompare, BinaryWithMaxLength) {
  struct Case {
    const char16_t* s1;
    const char16_t* s2;
    int32_t maxLength;
    bool ignoreCase;
    int32_t result;
  };
  const Case cases[] = {
      {u"xy ", u"xy", 10, false, 1},
      {u"xy ", u"xy", 0, false, 0},
      {u"abX", u"abY", 2, false, 0},
      {u"abX", u"abY", 3, false, -1},
      {u"ab", u"abc", 2, false, 0},
      {u"a", u"abc", 2, false, -1},  // n = 1 < MaxLength: lengths decide
      {u"ABC", u"abd", 0, true, -1},
      {u"", u"", 0, false, 0},
      {u"", u"", 5, false, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareBinaryText(c.s1, c.s2, c.maxLength, c.ignoreCase), c.result) << (c.maxLength);
    // Collation 0 names no locale, so the collated entry point must agree with the binary one on
    // every row.
    EXPECT_EQ(CompareCollatedText(0, c.s1, c.s2, c.maxLength, c.ignoreCase), c.result);
  }
}

// The lengths are passed explicitly, so the comparison must depend on them and not on a
// terminating zero.
TEST(TextCompare, AnsiBuffers) {
  const char a[] = "abc  ";
  const char b[] = "ABC";
  EXPECT_EQ(CompareBinaryAnsiBuffers(a, 5, b, 3, 0, true), 0);
  // Once the blanks are dropped, 'a' (97) against 'A' (65) decides.
  EXPECT_EQ(CompareBinaryAnsiBuffers(a, 5, b, 3, 0, false), 1);
  const char hi[] = "\xE9";
  const char HI[] = "\xC9";
  EXPECT_EQ(CompareBinaryAnsiBuffers(hi, 1, HI, 1, 0, true), 0);
  // Byte E9 is 233 and sorts after 'a' (97). Read as a signed char it would be -23 and the result
  // would flip to -1.
  EXPECT_EQ(CompareBinaryAnsiBuffers(hi, 1, "a", 1, 0, false), 1);  // bytes unsigned
  EXPECT_EQ(CompareCollatedAnsiBuffers(0, a, 5, b, 3, 0, true), 0);
}

// The flag in the collation is enough to fold case even though the ignoreCase argument is false in
// both calls.
TEST(TextCompare, CollationFlagBitsWidenIgnoreCaseInBinaryFallback) {
  // Collation with no locale but the case flag: binary, case-insensitive.
  EXPECT_EQ(CompareCollatedText(CollationIgnoreCase, u"ABC", u"abc", 0, false), 0);
  // Accent bit has no effect on the binary comparison.
  EXPECT_EQ(CompareCollatedText(CollationIgnoreAccent, u"\u00E9", u"e", 0, false), 1);
}

TEST(TextCompare, CollatedByLocale) {
  constexpr uint32_t kEnUS = 1033;
  // Case-insensitive locale comparison, trailing spaces ignored with MaxLength 0.
  EXPECT_EQ(CompareCollatedText(kEnUS | CollationIgnoreCase, u"abc  ", u"ABC", 0, false), 0);
  // The reverse also holds: the ignoreCase argument folds case when the collation carries no flag.
  EXPECT_EQ(CompareCollatedText(kEnUS, u"abc", u"ABC", 0, true), 0);
  // Linguistic order differs from code-unit order: 'a' < 'B'.
  EXPECT_EQ(CompareCollatedText(kEnUS, u"a", u"B", 0, false), -1);
  // Only the first two units are compared, so the differing third ones have no effect.
  EXPECT_EQ(CompareCollatedText(kEnUS, u"abX", u"abY", 2, false), 0);
  // An unknown locale falls back to the binary comparison (never -2).
  constexpr uint32_t kUnknown = 0x000FFFFE;
  // 'a' (97) follows 'B' (66) by code unit, the opposite of the locale's answer, which shows the
  // fallback ran. The value must not contain the case bit, because folding would give -1 here.
  EXPECT_EQ(CompareCollatedText(kUnknown, u"a", u"B", 0, false), 1);
  EXPECT_EQ(CompareCollatedText(kUnknown | CollationIgnoreCase, u"a", u"A", 0, false), 0);
  const char a[] = "a";
  const char B[] = "B";
  // The byte versions must take the same two routes: linguistic order for a known locale, byte
  // order for an unknown one.
  EXPECT_EQ(CompareCollatedAnsiBuffers(kEnUS, a, 1, B, 1, 0, false), -1);
  EXPECT_EQ(CompareCollatedAnsiBuffers(kUnknown, a, 1, B, 1, 0, false), 1);
}

// Texts whose comparisons catch a sort key that strays from the
// comparison: case, accents (composed and not), expansions and
// contractions, letters whose case mapping is not one to one, trailing
// and inner blanks, NUL units, kana and width forms, surrogates.
const std::u16string kAwkwardTexts[] = {
    u"",        u" ",       u"  ",     u"a",      u"A",        u"a ",
    u"a  ",     u" a",      u"ab",     u"aB",     u"Ab",       u"AB",
    u"abc",     u"b",       u"z",      u"Z",      u"0",        u"9",
    u"10",      u"1 0",     u"a b",    u"a-b",    u"a_b",      u"a~",
    u"-",       u"\u00E4",  u"\u00C4", u"ae",     u"AE",       u"\u00E6",
    u"\u00C6",  u"a\u0308", u"\u00DF", u"ss",     u"SS",       u"Stra\u00DFe",
    u"STRASSE", u"strasse", u"\u0131", u"I",      u"i",        u"\u0130",
    u"\u00E9",  u"e\u0301", u"E",      u"\u00C9", u"e",        u"aa",
    u"\u00E5",  u"\u00C5",  u"ch",     u"cz",     u"\u01C5",   u"\u01C4",
    u"\u03C2",  u"\u03C3",  u"\u03A3", u"\u0000", u"a\u0000b", u"a\u0000",
    u"\uFF71",  u"\u30A2",  u"\u3042", u"\uFF21", u"\uFF41",   u"\U0001F44D",
    u"\xD800",  u"\xFFFF",  u"\u00FF", u"\u0178", u"\u00A0",   u"a\u00A0",
};

// Converts texts to UTF-8 for the failure messages only; no expectation depends on it.
std::string U8(const std::u16string& S) { return zqbpl::Utf16ToUtf8(S); }
// std::string::compare promises only the sign of its result, not its size, so both sides are
// reduced to -1, 0 or 1 before they are matched.
int32_t Sign(int32_t Value) { return Value < 0 ? -1 : (Value > 0 ? 1 : 0); }
// std::string orders char as unsigned bytes, so keys compare as memcmp would, with bytes from 0x80
// up sorting last.
int32_t CompareKeys(const std::string& A, const std::string& B) { return Sign(A.compare(B)); }

// The contract of the sort keys: for one collation, byte order of two keys equals the comparison
// of their texts with maxLength 0 and ignoreCase false. Keys made under different collations are
// never compared with each other.
TEST(CollatedSortKeys, KeysCompareAsTheTextsDo) {
  constexpr uint32_t kUnknown = 0x000FFFFE;
  // The list mixes collations without a locale, with one, and with an unknown one, so keys are
  // checked against both the binary and the linguistic comparison. A new flag or locale rule
  // should get a row here.
  const uint32_t collations[] = {
      0,
      CollationIgnoreCase,
      1033,
      1033 | CollationIgnoreCase,
      1033 | CollationIgnoreAccent,
      1033 | CollationIgnoreCase | CollationIgnoreAccent,
      1033 | CollationIgnoreCase | CollationIgnoreKana | CollationIgnoreWidth,
      1031 | CollationIgnoreCase,
      66567,
      1030 | CollationIgnoreCase,
      1029,
      1055 | CollationIgnoreCase,
      1041 | CollationIgnoreKana | CollationIgnoreWidth,
      kUnknown,
      kUnknown | CollationIgnoreCase,
  };
  for (const uint32_t collation : collations) {
    // The three vectors run parallel to kAwkwardTexts: index i means the same source text in each,
    // and the pair loops below rely on that.
    std::vector<std::string> keys;
    std::vector<std::string> ansiKeys;
    std::vector<std::string> ansiTexts;
    for (const std::u16string& text : kAwkwardTexts) {
      keys.emplace_back();
      // The key is appended to the string passed in, so each text gets a fresh empty one. With
      // false as second argument every text must yield a key, and a failure stops the test because
      // the pairs would be meaningless.
      ASSERT_TRUE(
          AppendCollatedSortKey(collation, false, text.data(), int32_t(text.size()), keys.back()));
      // The first zero byte must also be the last byte. Zero is below every other byte value, so a
      // key whose content is the beginning of another sorts first.
      EXPECT_EQ(keys.back().find('\0'), keys.back().size() - 1) << "one zero byte, the last";
      // The texts of the ANSI code page (one byte per unit, below 256).
      std::string ansi;
      for (const char16_t c : text)
        if (c < 256 && (c < 0x80 || c > 0x9F)) ansi.push_back(char(c));
      ansiTexts.push_back(ansi);
      ansiKeys.emplace_back();
      ASSERT_TRUE(AppendCollatedAnsiSortKey(collation, false, ansi.data(), int32_t(ansi.size()),
                                            ansiKeys.back()));
    }
    const size_t n = keys.size();
    // Every ordered pair is tried, a text with itself included, so both directions are checked.
    // Keys must be equal exactly where the comparison gives 0, as for "a" and "a  ", whose
    // trailing spaces do not count.
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j) {
        const std::u16string& a = kAwkwardTexts[i];
        const std::u16string& b = kAwkwardTexts[j];
        EXPECT_EQ(CompareKeys(keys[i], keys[j]),
                  Sign(CompareCollatedBuffers(collation, a.data(), int32_t(a.size()), b.data(),
                                              int32_t(b.size()), 0, false)))
            << "collation " << collation << ", texts " << i << " and " << j;
        // The byte keys are measured against the byte comparison, not against the UTF-16 keys,
        // since the filtered texts may differ from their sources.
        EXPECT_EQ(CompareKeys(ansiKeys[i], ansiKeys[j]),
                  Sign(CompareCollatedAnsiBuffers(collation, ansiTexts[i].data(),
                                                  int32_t(ansiTexts[i].size()), ansiTexts[j].data(),
                                                  int32_t(ansiTexts[j].size()), 0, false)))
            << "collation " << collation << ", ANSI texts " << i << " and " << j;
      }
  }
}

// Passing true as second argument asks for the plain form of the key, which exists only for texts
// of spaces, ASCII digits and ASCII letters. CollationRanksPlainText tells whether a collation
// supports it.
TEST(CollatedSortKeys, PlainRanksOrderPlainTextsAsTheCollationDoes) {
  constexpr uint32_t kEnCI = 1033 | CollationIgnoreCase;
  EXPECT_TRUE(CollationRanksPlainText(kEnCI));
  // Not where case counts, nor for the binary comparison, nor where kana or
  // width are folded, nor for a locale whose plain units contract (Danish
  // "aa").
  EXPECT_FALSE(CollationRanksPlainText(1033));
  // This value has the case flag but no locale, so it means the binary comparison.
  EXPECT_FALSE(CollationRanksPlainText(CollationIgnoreCase));
  EXPECT_FALSE(CollationRanksPlainText(kEnCI | CollationIgnoreWidth));
  EXPECT_FALSE(CollationRanksPlainText(1030 | CollationIgnoreCase));
  std::vector<std::u16string> plain;
  for (const std::u16string& text : kAwkwardTexts) {
    // The starting "x" makes a partial write visible: a refused text must not leave half a key
    // behind.
    std::string key = "x";
    const bool made = AppendCollatedSortKey(kEnCI, true, text.data(), int32_t(text.size()), key);
    // all_of is true for an empty range, so the empty text counts as plain and must yield a key.
    const bool isPlain = std::all_of(text.begin(), text.end(), [](char16_t c) {
      return c == u' ' || (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') ||
             (c >= u'A' && c <= u'Z');
    });
    EXPECT_EQ(made, isPlain) << U8(text);
    if (!made) {
      EXPECT_EQ(key, "x") << "the key is left as it was";
    }
    if (made) plain.push_back(text);
  }
  // Guards the pair loops below: with few or no plain texts they would pass without testing much.
  ASSERT_GT(plain.size(), 15u);
  for (const std::u16string& a : plain)
    for (const std::u16string& b : plain) {
      std::string keyA;
      std::string keyB;
      // The return values need no check, because plain holds only texts that already gave a key
      // under the same arguments.
      AppendCollatedSortKey(kEnCI, true, a.data(), int32_t(a.size()), keyA);
      AppendCollatedSortKey(kEnCI, true, b.data(), int32_t(b.size()), keyB);
      EXPECT_EQ(CompareKeys(keyA, keyB), Sign(CompareCollatedText(kEnCI, a, b, 0, false)))
          << U8(a) << " / " << U8(b);
    }
}

TEST(TextQuoting, QuoteDoubleUndouble) {
  EXPECT_EQ(QuoteString(u"it's", u'\''), u"'it''s'");
  EXPECT_EQ(QuoteString(u"", u'"'), u"\"\"");
  EXPECT_EQ(DoubleChar(u'%', u"5%"), u"5%%");
  // Only adjacent pairs collapse: the single quote after a stays, and the run of four becomes two.
  EXPECT_EQ(UndoubleChar(u'"', u"a\"b\"\"\"\"c"), u"a\"b\"\"c");
  // Pairs are taken from the left: the first two quotes become one and the third, having no
  // partner, stays.
  EXPECT_EQ(UndoubleChar(u'"', u"\"\"\""), u"\"\"");
  EXPECT_EQ(UndoubleChar(u'x', u""), u"");
}

TEST(TextQuoting, QuoteSQLString) {
  // Control characters leave the literal as #n joined by plus signs, while CR and LF stay inside
  // it. Each side of a code keeps its own literal even when empty, so a leading tab gives
  // ''+#9+'b'. The NUL row uses the count constructor because a string built from a literal
  // pointer would end at the NUL.
  const std::pair<std::u16string, std::u16string> cases[] = {
      {u"a\tb", u"'a'+#9+'b'"},
      {u"\tb", u"''+#9+'b'"},
      {u"it's", u"'it''s'"},
      {u"a\r\nb", u"'a\r\nb'"},
      {std::u16string(1, u'\0'), u"''+#0+''"},
      {u"\x1F\x0B", u"''+#31+''+#11+''"},
      {u"", u"''"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(QuoteSQLString(in), out);
}

TEST(TextCase, TableAndCollatedCasing) {
  EXPECT_EQ(TableUpperCase(u"abc\u00E9\u00DF\u03B1"), u"ABC\u00C9\u00DF\u03B1");
  // U+0178 keeps its case: the tables pair 255 with code unit 159.
  EXPECT_EQ(TableLowerCase(u"ABC\u00C9\u0178\u0391"), u"abc\u00E9\u0178\u0391");
  // The pair with 255 runs both ways, so this line and the next must change together.
  EXPECT_EQ(TableUpperCase(u"\u00FF"), std::u16string(1, char16_t(159)));
  EXPECT_EQ(TableLowerCase(std::u16string(1, char16_t(159))), u"\u00FF");
  // UpperCaseString leaves U+03B1 alone, as the tables do. The collated form with collation 0 does
  // the same, since there is no locale to consult.
  EXPECT_EQ(UpperCaseString(u"\u03B1b"), u"\u03B1B");
  EXPECT_EQ(CollatedUpperCase(0, u"\u03B1b"), u"\u03B1B");
  EXPECT_EQ(CollatedUpperCase(CollationIgnoreCase, u"ab"), u"AB");
  // With a locale the linguistic casing also folds letters beyond 255.
  EXPECT_EQ(CollatedUpperCase(1033, u"\u03B1b"), u"\u0391B");
  EXPECT_EQ(CollatedLowerCase(1033 | CollationIgnoreCase, u"\u0391B"), u"\u03B1b");
  // The result keeps the length of the text.
  EXPECT_EQ(CollatedUpperCase(1031, u"stra\u00DFe").size(), 6u);
}

TEST(TextCase, CapitalizeWords) {
  // A letter is raised at the start and after a space or hyphen. The n in "2nd" follows a digit
  // and stays small.
  EXPECT_EQ(CapitalizeWords(u"hello world-2nd x"), u"Hello World-2nd X");
  // Letters inside a word are left as they are, not lowered.
  EXPECT_EQ(CapitalizeWords(u"mIxed CASE"), u"MIxed CASE");
  EXPECT_EQ(CapitalizeWords(u"\u00E9t\u00E9"), u"\u00C9t\u00E9");
}

TEST(TextTrim, TrimmingCases) {
  EXPECT_EQ(TrimLeadingChar(u"xxa", u'x'), u"a");
  EXPECT_EQ(TrimLeadingChar(u"xxx", u'x'), u"");
  EXPECT_EQ(TrimTrailingChar(u"axx", u'x'), u"a");
  EXPECT_EQ(TrimChar(u"  a b  ", u' '), u"a b");
  // The pattern is removed as a whole and repeatedly: both leading CR LF pairs go, the one at the
  // end stays.
  EXPECT_EQ(TrimLeadingString(u"\r\n\r\nab\r\n", u"\r\n"), u"ab\r\n");
  EXPECT_EQ(TrimTrailingString(u"ab\r\n\r\n", u"\r\n"), u"ab");
  EXPECT_EQ(TrimString(u"\r\nab\r\n", u"\r\n"), u"ab");
  // An empty pattern matches everywhere without using up any text, so it has to leave the text as
  // it is.
  EXPECT_EQ(TrimString(u"ab", u""), u"ab");
  // Removing the final CR LF uncovers a space that is not trimmed in turn. Callers that need both
  // gone cannot rely on a single call.
  EXPECT_EQ(TrimBlanks(u"  x \r\n"), u"x ");
  // Tabs are not blanks here, and they also shield the spaces behind them.
  EXPECT_EQ(TrimBlanks(u"\t x\t"), u"\t x\t");
  EXPECT_EQ(TrimBlanks(u""), u"");
  EXPECT_EQ(TrimBlanks(u"/data/db"), u"/data/db");
  EXPECT_EQ(TrimBlanks(u"\r\nab"), u"ab");
  EXPECT_EQ(TrimBlanks(u"ab\r\n"), u"ab");
  EXPECT_EQ(TrimBlanks(u"ab "), u"ab");
  EXPECT_EQ(TrimBlanks(u" ab"), u"ab");
  // CR and LF are removed only as a pair; a lone one stays at either end.
  EXPECT_EQ(TrimBlanks(u"\rab"), u"\rab");
  EXPECT_EQ(TrimBlanks(u"ab\n"), u"ab\n");
  EXPECT_EQ(TrimLeadingZeros(u""), u"");
  EXPECT_EQ(TrimLeadingZeros(u"007"), u"7");
  // The last digit is kept, so a text of zeros still reads as a number.
  EXPECT_EQ(TrimLeadingZeros(u"000"), u"0");
}

TEST(TextPad, PaddingCases) {
  // PadLeft also cuts: a text longer than the width keeps its first units. PadWithZeros, two lines
  // on, returns such a text whole.
  EXPECT_EQ(PadLeft(u"12345", 3, u'0'), u"123");
  EXPECT_EQ(PadLeft(u"7", 3, u' '), u"  7");
  EXPECT_EQ(PadWithZeros(u"12345", 3), u"12345");
  EXPECT_EQ(PadWithZeros(u"5", 3), u"005");
  // The separator is added when absent. Padding counts the digits after it, and surplus digits are
  // kept, not rounded.
  EXPECT_EQ(PadDecimals(u"12", 2, u'.'), u"12.00");
  EXPECT_EQ(PadDecimals(u"1.5", 3, u'.'), u"1.500");
  EXPECT_EQ(PadDecimals(u"1.2345", 2, u'.'), u"1.2345");
  EXPECT_EQ(PadDecimals(u"1,5", 2, u','), u"1,50");
}

TEST(TextSearch, PositionsAndCounts) {
  // Positions start at 1, which leaves 0 free to mean not found. An empty search text also gives
  // 0.
  EXPECT_EQ(TextPos(u"b", u"abcb"), 2);
  EXPECT_EQ(TextPos(u"B", u"abc"), 0);
  EXPECT_EQ(TextPos(u"", u"abc"), 0);
  EXPECT_EQ(LastPos(u"xy", u"xyxy"), 3);
  EXPECT_EQ(LastPos(u"z", u"xyxy"), 0);
  // Matches do not overlap: the search resumes after each hit, so "aaaa" holds two and not three.
  EXPECT_EQ(CountOccurrences(u"aa", u"aaaa"), 2);
  EXPECT_EQ(CountOccurrences(u"aa", u"aaa"), 1);
  EXPECT_EQ(CountOccurrences(u"", u"aaa"), 0);
  EXPECT_EQ(RightString(u"abcdef", 2), u"ef");
  // A count beyond the length gives the whole text.
  EXPECT_EQ(RightString(u"ab", 5), u"ab");
  EXPECT_EQ(RightString(u"ab", 0), u"");
}

TEST(TextReplace, ReplaceTextAndReplaceAt) {
  EXPECT_EQ(ReplaceText(u"aaa", u"a", u"aa", false), u"aaaaaa");  // not searched again
  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"-", false), u"aXb-c");
  EXPECT_EQ(ReplaceText(u"aXbxc", u"x", u"-", true), u"a-b-c");
  EXPECT_EQ(ReplaceText(u"UNI_ci_AI", u"_CI", u"", true), u"UNI_AI");
  EXPECT_EQ(ReplaceText(u"abc", u"", u"z", false), u"abc");
  EXPECT_EQ(ReplaceAt(u"Default.T", u"Default", 1, u"Other"), u"Other.T");
  // The second argument only supplies a length: two units from position 3 are replaced although
  // "cd" is not "xx". The caller must know that the position is right.
  EXPECT_EQ(ReplaceAt(u"abcdef", u"xx", 3, u"Z"), u"abZef");
  // Three units from position 2 would run past the end, so the removal stops there.
  EXPECT_EQ(ReplaceAt(u"ab", u"xyz", 2, u"Q"), u"aQ");
}

TEST(TextBuild, TokensSeparatorsRepeatsLines) {
  std::u16string s = u"a.b.c";
  // ExtractToken changes its argument: the token and the separator after it are cut from s, so
  // repeated calls walk through the list.
  EXPECT_EQ(ExtractToken(s, u"."), u"a");
  EXPECT_EQ(s, u"b.c");
  s = u"abc";
  // Without a separator the whole text is the last token and s becomes empty, which can end a
  // caller's loop.
  EXPECT_EQ(ExtractToken(s, u"."), u"abc");
  EXPECT_EQ(s, u"");
  s = u"x\r\ny";
  EXPECT_EQ(ExtractToken(s, u"\r\n"), u"x");
  EXPECT_EQ(s, u"y");

  std::u16string builder;
  // The separator goes in only when the builder already has text, so the first item gets none.
  AppendWithSeparator(u"a", builder, u", ");
  AppendWithSeparator(u"b", builder, u", ");
  EXPECT_EQ(builder, u"a, b");

  EXPECT_EQ(RepeatString(u"ab", 3), u"ababab");
  EXPECT_EQ(RepeatString(u"ab", 0), u"");
  EXPECT_EQ(RepeatString(u"ab", -1), u"");

  const TZQBStringsArray lines = {u"a", u"b", u"c"};
  // The count limits how many lines are joined. Breaks stand only between lines, not after the
  // last.
  EXPECT_EQ(JoinLines(lines, 2), u"a\r\nb");
  EXPECT_EQ(JoinLines(lines, 3), u"a\r\nb\r\nc");
  EXPECT_EQ(JoinLines(lines, 0), u"");
}

TEST(TextWrap, WrapTextCases) {
  struct Case {
    const char16_t* text;
    const char16_t* breakText;
    // The line breaks at one of these characters, and in the rows below the blank at the break
    // gives way to breakText.
    const char16_t* breakChars;
    int32_t maxLine;
    // Matters when a run has no break character. Forced, 12 units at limit 5 split into 6, 5 and
    // 1, the first piece being one longer than the limit; unforced, the run stays whole.
    bool force;
    const char16_t* result;
  };
  const Case cases[] = {
      {u"aaa bbb ccc", u"\r\n", u" ", 5, false, u"aaa\r\nbbb\r\nccc"},
      {u"aaaaa bbbbb", u"|", u" ", 5, false, u"aaaaa|bbbbb"},
      {u"aaaaaaaaaaaa", u"|", u" ", 5, true, u"aaaaaa|aaaaa|a"},
      {u"aaaaaaaaaaaa", u"|", u" ", 5, false, u"aaaaaaaaaaaa"},
      // After CR LF the count restarts from 1: "cd ef" already reaches the limit.
      {u"ab\r\ncd ef", u"|", u" ", 5, false, u"ab\r\ncd|ef"},
      {u"ab\r\ncd e", u"|", u" ", 5, false, u"ab\r\ncd e"},
      {u"", u"|", u" ", 5, false, u""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WrapText(c.text, c.breakText, c.breakChars, c.maxLine, c.force), c.result)
        << std::u16string_view(c.text).size();
}

TEST(TextLengths, LengthsAndCharacterSets) {
  EXPECT_EQ(StringLength(u""), 0);
  EXPECT_EQ(StringLength(u"\U0001F600"), 2);  // code units
  EXPECT_EQ(UnicodeStringLength(u"abc"), 3);
  EXPECT_EQ(AnsiStringLength("abcd"), 4);
  EXPECT_EQ(StringByteSize(u"abc"), 6);
  // Only trailing spaces are dropped: the tab stops the trimming, leaving a, b, space and tab.
  EXPECT_EQ(TrimmedLength(u"ab \t "), 4);
  EXPECT_EQ(BufferTrimmedLength(u"ab  ", 4), 2);
  EXPECT_EQ(BufferTrimmedLength(u"    ", 4), 0);
  EXPECT_EQ(AnsiBufferTrimmedLength("x  ", 3), 1);
  EXPECT_EQ(GetCharacterSetName(0), u"ANSI");
  EXPECT_EQ(GetCharacterSetName(1), u"Unicode");
  EXPECT_EQ(GetCharacterSetName(7), u"Unknown");
  EXPECT_EQ(GetCharSize(0), 1);
  EXPECT_EQ(GetCharSize(1), 2);
  // Size 0 marks an unknown character set, so callers must check before dividing by it.
  EXPECT_EQ(GetCharSize(-1), 0);
  EXPECT_TRUE(HasUnicodeBOM({0xFF, 0xFE, 0x41}));
  EXPECT_FALSE(HasUnicodeBOM({0xFF}));
  // Only the little-endian mark FF FE is accepted, and both of its bytes must be present.
  EXPECT_FALSE(HasUnicodeBOM({0xFE, 0xFF}));
  EXPECT_TRUE(LooksLikeUnicodeText({0x41, 0x00}));
  EXPECT_TRUE(LooksLikeUnicodeText({0x00, 0x41}));
  // The zero must be in the first two bytes; one in the third does not count, and a single zero
  // byte is too short to judge.
  EXPECT_FALSE(LooksLikeUnicodeText({0x41, 0x42, 0x00}));
  EXPECT_FALSE(LooksLikeUnicodeText({0x00}));
}

TEST(TextGUID, NewGUIDStringForm) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::u16string g = NewGUIDString();
    // 38 is 32 hex digits, 4 hyphens and 2 braces. The check must stop the test, as the loop below
    // indexes up to 36.
    ASSERT_EQ(g.size(), 38u);
    EXPECT_EQ(g.front(), u'{');
    EXPECT_EQ(g.back(), u'}');
    for (size_t k = 1; k < 37; ++k) {
      // The groups have 8, 4, 4, 4 and 12 digits after the brace at 0, which puts hyphens at 9,
      // 14, 19 and 24.
      if (k == 9 || k == 14 || k == 19 || k == 24) {
        EXPECT_EQ(g[k], u'-');
      } else {
        EXPECT_TRUE((g[k] >= u'0' && g[k] <= u'9') || (g[k] >= u'A' && g[k] <= u'F')) << k;
      }
    }
    seen.insert(g);
  }
  // The set merges equal strings, so a size of 20 means no value was repeated.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace

}  // namespace zqbstring_test
