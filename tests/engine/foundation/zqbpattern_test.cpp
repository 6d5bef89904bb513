// LIKE and wildcard matching, prefix patterns, collation and qualified names,
// XML escapes.
#include "engine/foundation/zqbpattern.h"

#include <gtest/gtest.h>

#include "engine/foundation/zqbstring.h"

namespace {

// An escape of 0 means that the pattern has no escape character. The collation holds a number and
// flag bits in one value.
struct LikeCase {
  uint32_t collation;
  const char16_t* text;
  const char16_t* pattern;
  char16_t escape;
  bool match;
};

// The pattern must cover the whole text, so "ab" does not match "abc". In "a%bc" against "abcbc",
// the first "bc" leaves text over, so the match has to go back and let the percent sign take more
// until the last "bc" fits.
TEST(MatchLikePattern, Cases) {
  constexpr uint32_t kEnUSCI = 1033 | CollationIgnoreCase;
  const LikeCase cases[] = {
      {0, u"abc", u"a%", 0, true},
      {0, u"abc", u"%c", 0, true},
      {0, u"abc", u"a_c", 0, true},
      {0, u"abc", u"%b%", 0, true},
      {0, u"abc", u"abc%", 0, true},
      {0, u"abc", u"%", 0, true},
      {0, u"abc", u"a_", 0, false},
      {0, u"abc", u"_bc_", 0, false},
      {0, u"abc", u"ABC", 0, false},
      {0, u"abcbc", u"a%bc", 0, true},  // after restarting
      {0, u"ab", u"a_", 0, true},
      {0, u"", u"%", 0, true},
      {0, u"", u"", 0, true},  // an empty pattern matches the empty text only
      {0, u"abc", u"", 0, false},
      {0, u"a", u"", 0, false},
      {0, u"", u"", u'!', true},
      {kEnUSCI, u"", u"", 0, true},
      {kEnUSCI, u"A", u"", 0, false},
      {0, u"", u"%%", 0, true},
      {0, u"", u"!%", u'!', false},
      {0, u"", u"_", 0, false},
      {0, u"abc", u"a%%c", 0, true},
      {0, u"abc", u"ab", 0, false},
      {0, u"ab", u"abc", 0, false},
      {0, u"axbxc", u"a%b%c", 0, true},
      {0, u"a%b", u"a!%b", u'!', true},
      {0, u"a%b", u"a%", u'!', true},
      {0, u"axb", u"a!%b", u'!', false},
      {0, u"a_", u"a!_", u'!', true},
      {0, u"a!", u"a!", u'!', true},                  // a trailing escape stands for itself
      {CollationIgnoreCase, u"ABC", u"a%", 0, true},  // binary, flag widens IgnoreCase
      {kEnUSCI, u"ABC", u"a%", 0, true},
      {kEnUSCI, u"ABC", u"a_c", 0, true},
      {1033, u"ABC", u"a%", 0, false},
  };
  // The single-character wildcard is passed before the one for any run of characters. Failures
  // print lengths because the texts are UTF-16 pointers.
  for (const LikeCase& c : cases)
    EXPECT_EQ(MatchLikePattern(c.collation, c.text, c.pattern, c.escape, u'_', u'%'), c.match)
        << "text length " << std::u16string_view(c.text).size() << " pattern length "
        << std::u16string_view(c.pattern).size() << " collation " << c.collation;
}

// The wildcards are arguments, not fixed characters: with '?' and '*' given, a percent sign is
// ordinary text.
TEST(MatchLikePattern, TextSearchWildcard) {
  EXPECT_TRUE(MatchLikePattern(0, u"database", u"data*", 0, u'?', u'*'));
  EXPECT_FALSE(MatchLikePattern(0, u"data%", u"dat*x", 0, u'?', u'*'));
}

// Only '*' is a wildcard here, and the mask must cover the whole text: "*bc" fails on "abcd". An
// empty mask matches nothing, not even an empty text, unlike an empty LIKE pattern.
TEST(MatchWildcard, Cases) {
  struct Case {
    const char16_t* text;
    const char16_t* mask;
    char16_t escape;
    bool caseSensitive;
    bool match;
  };
  const Case cases[] = {
      {u"Table1.ZQBTbl", u"*.zqbtbl", 0, false, true},
      {u"Table1.ZQBTbl", u"*.zqbtbl", 0, true, false},
      {u"Table1.ZQBTbl", u"*.ZQBTbl", 0, true, true},
      {u"", u"*", 0, false, true},
      {u"", u"", 0, false, false},
      {u"abc", u"", 0, false, false},
      {u"ba", u"a*", 0, false, false},
      {u"abc", u"a**c", 0, false, true},
      {u"abcbc", u"*bc", 0, false, true},
      {u"abcd", u"*bc", 0, false, false},
      {u"a?c", u"a?c", 0, false, true},  // '?' is no wildcard
      {u"abc", u"a?c", 0, false, false},
      {u"a*b", u"a\\*b", u'\\', false, true},
      {u"axb", u"a\\*b", u'\\', false, false},
      {u"192.168.1.7", u"192.168.*", 0, false, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MatchWildcard(c.text, c.mask, c.escape, c.caseSensitive), c.match)
        << std::u16string_view(c.mask).size();
}

// The result is true when the pattern ends in one or more unescaped percent signs and has none
// before them. An earlier one gives false even when escaped, as in "a\%c%", while an escaped
// underscore does no harm.
TEST(LikePrefix, IsLikePrefixPattern) {
  const std::pair<const char16_t*, bool> cases[] = {
      {u"abc%", true},    {u"abc%%", true},   {u"a%c%", false}, {u"x%b%%", false},
      {u"abc\\%", false}, {u"abc", false},    {u"%", true},     {u"", false},
      {u"a\\_c%", true},  {u"a\\%c%", false}, {u"%%", true},
  };
  for (const auto& [pattern, result] : cases)
    EXPECT_EQ(IsLikePrefixPattern(pattern, u'%', u'\\'), result)
        << std::u16string_view(pattern).size();
}

// The trailing wildcards are cut and the escapes resolved: "xy\_z%" becomes "xy_z" with length 4.
// A length of 0 has two meanings: "%" leaves an empty prefix, while "abc" has no trailing wildcard
// and stays as it was.
TEST(LikePrefix, ExtractLikePrefix) {
  struct Case {
    const char16_t* pattern;
    char16_t escape;
    const char16_t* prefix;
    int32_t length;
  };
  const Case cases[] = {
      {u"xyz%%", 0, u"xyz", 3},   {u"xy\\_z%", u'\\', u"xy_z", 4}, {u"%", 0, u"", 0},
      {u"abc", u'\\', u"abc", 0},  // no trailing wildcard: unchanged
      {u"", u'\\', u"", 0},       {u"ab\\%%", u'\\', u"ab%", 3},   {u"a\\\\b%", u'\\', u"a\\b", 3},
  };
  for (const Case& c : cases) {
    // The pattern is rewritten in place, so each case needs its own string.
    std::u16string p = c.pattern;
    EXPECT_EQ(ExtractLikePrefix(p, u'%', c.escape), c.length)
        << std::u16string_view(c.pattern).size();
    EXPECT_EQ(p, c.prefix);
  }
}

// The suffixes may come in any order, in either case and more than once; what remains in front of
// them is the base name.
TEST(ParseCollationName, Cases) {
  struct Case {
    const char16_t* name;
    const char16_t* base;
    bool ci, ai, ki, wi;
  };
  const Case cases[] = {
      {u"ANSI_CI_AI", u"ANSI", true, true, false, false},
      {u"UNI_WI_ci", u"UNI", true, false, false, true},
      {u"UNI", u"UNI", false, false, false, false},
      {u"DEU_KI_WI_AI_CI", u"DEU", true, true, true, true},
      {u"X_CI_CI", u"X", true, false, false, false},
  };
  for (const Case& c : cases) {
    // The outputs start with wrong values so that a flag or name the parser failed to set would
    // show. A missing suffix must set its flag to false, not leave it alone.
    std::u16string base = u"stale";
    bool ci = true, ai = true, ki = true, wi = true;
    ParseCollationName(c.name, base, ci, ai, ki, wi);
    EXPECT_EQ(base, c.base);
    EXPECT_EQ(ci, c.ci);
    EXPECT_EQ(ai, c.ai);
    EXPECT_EQ(ki, c.ki);
    EXPECT_EQ(wi, c.wi);
  }
}

// Without a database the default schema is left out, compared without regard to case. With a
// database it must be written, so an empty schema becomes "Default" in "DB.Default.T.C". An empty
// table after a schema keeps its place, giving "S..C".
TEST(QualifiedName, Build) {
  struct Case {
    const char16_t *db, *schema, *table, *column, *defaultSchema, *result;
  };
  const Case cases[] = {
      {u"", u"Default", u"T", u"C", u"Default", u"T.C"},
      {u"DB", u"", u"T", u"C", u"Default", u"DB.Default.T.C"},
      {u"DB", u"S", u"T", u"C", u"Default", u"DB.S.T.C"},
      {u"", u"S", u"T", u"C", u"Default", u"S.T.C"},
      {u"", u"DEFAULT", u"T", u"C", u"Default", u"T.C"},
      {u"", u"", u"", u"C", u"Default", u"C"},
      {u"", u"S", u"", u"C", u"Default", u"S..C"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(BuildQualifiedName(c.db, c.schema, c.table, c.column, c.defaultSchema), c.result);
}

// Up to four parts fill the names from the right, so a single part is the column and two are table
// and column. With five parts the first four are used and the last is dropped.
TEST(QualifiedName, Split) {
  struct Case {
    const char16_t *name, *db, *schema, *table, *column;
  };
  const Case cases[] = {
      {u"a.b", u"", u"", u"a", u"b"},
      {u"c", u"", u"", u"", u"c"},
      {u"s.t.c", u"", u"s", u"t", u"c"},
      {u"d.s.t.c", u"d", u"s", u"t", u"c"},
      {u"w.x.y.z.q", u"w", u"x", u"y", u"z"},
      {u"", u"", u"", u"", u""},
      {u"\"a.b\".c", u"", u"\"a", u"b\"", u"c"},  // quotes have no meaning
  };
  for (const Case& c : cases) {
    // The old contents must be cleared: a part missing from the name has to come back empty, not
    // as "x".
    std::u16string db = u"x", schema = u"x", table = u"x", column = u"x";
    SplitQualifiedName(c.name, db, schema, table, column);
    EXPECT_EQ(db, c.db);
    EXPECT_EQ(schema, c.schema);
    EXPECT_EQ(table, c.table);
    EXPECT_EQ(column, c.column);
  }
}

TEST(XMLText, EncodeDecode) {
  EXPECT_EQ(EncodeXMLText(u"a<b & c"), u"a&lt;b &amp; c");
  EXPECT_EQ(EncodeXMLText(u"\"'>"), u"&quot;&apos;&gt;");
  // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<". An
  // ampersand that starts no known name stays. Since four characters are taken for "&lt;" whatever
  // the last one is, "&ltx" loses its x.
  const std::pair<const char16_t*, const char16_t*> decodes[] = {
      {u"a&lt;b &amp; c", u"a<b & c"},
      {u"&amp;lt;", u"&lt;"},
      {u"&quot;&apos;&gt;", u"\"'>"},
      {u"a & b", u"a & b"},
      {u"end&", u"end&"},
      {u"&LT;", u"&LT;"},  // case-sensitive
      {u"&ltx", u"<"},     // the ';' is not checked
      {u"&lt", u"<"},
  };
  for (const auto& [in, out] : decodes) EXPECT_EQ(DecodeXMLText(in), out);
}

}  // namespace
