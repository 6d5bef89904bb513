// Locale services: the system locale table, ICU collation by locale and
// flags, length-keeping case mapping and code-page conversion.
#include "platform/zqbpllocale.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace zqbpl {
namespace {

// Feeds pairs of texts to the collation calls and checks the sign that comes back, either against
// fixed rows or against CompareByCollator as the reference. Compare and ByCollator differ only in
// the call they wrap, so wherever a test sets one against the other it proves that the faster
// plain-run path changes no result. ComparesPlainRuns tells which locale and flag pairs take that
// path. The remaining tests check the locale table, in-place case mapping and code-page
// conversion, and no test depends on another having run.
int Compare(uint32_t Lcid, uint32_t Flags, std::u16string_view A, std::u16string_view B) {
  // 99 is no comparison result (those are -1, 0 and 1), so a call that fails without writing
  // Result cannot match an expected value by accident.
  int32_t Result = 99;
  EXPECT_TRUE(CompareCollated(Lcid, Flags, A.data(), static_cast<int32_t>(A.size()), B.data(),
                              static_cast<int32_t>(B.size()), Result));
  return Result;
}

TEST(ZQBPlLocaleTest, TableHasUniqueIdentifiersAndKnownEntries) {
  std::set<uint32_t> Ids;
  for (const TZQBSystemLocale& L : SystemLocales()) {
    EXPECT_TRUE(Ids.insert(L.ID).second) << L.ID;
    // The upper 16 bits carry a sort variant: 66567 is 65536 + 1031, German with another sort
    // order. Such identifiers can be looked up but must stay out of the enumeration.
    EXPECT_EQ(L.ID & 0xFFFF0000u, 0u) << "only language identifiers are enumerated: " << L.ID;
    EXPECT_EQ(std::string(L.ShortName).size(), 3u) << L.ID;
  }
  // Fatal on null, because the next line dereferences the same lookup.
  ASSERT_NE(FindSystemLocale(1033), nullptr);
  EXPECT_STREQ(FindSystemLocale(1033)->ShortName, "ENU");
  EXPECT_STREQ(FindSystemLocale(1031)->ShortName, "DEU");
  EXPECT_EQ(FindSystemLocale(1049)->AnsiCodePage, 1251u);
  ASSERT_NE(FindSystemLocale(66567), nullptr);
  EXPECT_STREQ(FindSystemLocale(66567)->ShortName, "DEP");
  EXPECT_EQ(Ids.count(66567), 0u);
  EXPECT_EQ(LocaleNameForLcid(66567), "de_DE@collation=phonebook");
  EXPECT_EQ(LocaleNameForLcid(1033), "en_US");
  EXPECT_EQ(LocaleNameForLcid(0), "");
  // 4660 is an identifier the table does not know; like 0 it gives an empty name, not an error.
  EXPECT_EQ(LocaleNameForLcid(4660), "");
}

TEST(ZQBPlLocaleTest, EveryLocaleGetsACollator) {
  // The loop sees only enumerated locales, so the phone-book variant 66567 is not reached here;
  // the comparison rows below cover it.
  for (const TZQBSystemLocale& L : SystemLocales()) {
    int32_t Result = 99;
    EXPECT_TRUE(CompareCollated(L.ID, 0, u"a", 1, u"b", 1, Result)) << L.IcuName;
  }
}

TEST(ZQBPlLocaleTest, UnknownLocaleIsNotServed) {
  int32_t Result = 99;
  EXPECT_FALSE(CompareCollated(0, 0, u"a", 1, u"b", 1, Result));
  EXPECT_FALSE(CompareCollated(4660, 0, u"a", 1, u"b", 1, Result));
  // A refused call must leave the output alone: the 99 set at the start survives both.
  EXPECT_EQ(Result, 99);
  std::u16string Text = u"abc";
  EXPECT_FALSE(MapCase(0, true, Text));
  EXPECT_EQ(Text, u"abc");
}

struct CompareCase {
  uint32_t Lcid;
  uint32_t Flags;
  std::u16string A;
  std::u16string B;
  // Compared for equality, so the result has to be exactly -1, 0 or 1, not just of the right sign.
  int Expected;
};

TEST(ZQBPlLocaleTest, CompareByLocaleAndFlags) {
  // The first rows traced: after the equal base letter a, plain German compares p with f and gives
  // 1, while the phone book compares the e of "ae" with f and gives -1. In the half-width kana
  // rows two units equal a single one, so texts of different length can compare as 0.
  const CompareCase Cases[] = {
      // German: a-umlaut is an accented a; the phone book reads it as "ae".
      {1031, 0, u"\u00C4pfel", u"Affe", 1},
      {66567, 0, u"\u00C4pfel", u"Affe", -1},
      // Swedish sorts a-umlaut after z, German before.
      {1053, 0, u"\u00E4", u"z", 1},
      {1031, 0, u"\u00E4", u"z", -1},
      {1033, 0, u"abc", u"abc", 0},
      {1033, 0, u"a", u"A", -1},
      // Ignore case: case differences vanish, accents stay.
      {1033, kIgnoreCase, u"ABC", u"abc", 0},
      {1033, kIgnoreCase, u"\u00E4", u"a", 1},
      // Ignore accents: accents vanish, case stays.
      {1033, kIgnoreAccent, u"\u00E4", u"a", 0},
      {1033, kIgnoreAccent, u"\u00C4", u"a", 1},
      {1033, kIgnoreCase | kIgnoreAccent, u"\u00C4", u"a", 0},
      // Punctuation and spaces are not ignorable.
      {1033, kIgnoreCase | kIgnoreAccent, u"a-b", u"ab", -1},
      {1033, kIgnoreCase | kIgnoreAccent, u"a b", u"ab", -1},
      // Width and kana folding.
      {1033, 0, u"\uFF21\uFF22\uFF23", u"ABC", 1},
      {1033, kIgnoreWidth, u"\uFF21\uFF22\uFF23", u"ABC", 0},
      {1033, kIgnoreWidth, u"\u3000", u" ", 0},
      {1041, kIgnoreWidth, u"\uFF76\uFF9E", u"\u30AC", 0},
      {1041, kIgnoreKana, u"\u3072\u3089\u304C\u306A", u"\u30D2\u30E9\u30AC\u30CA", 0},
      {1041, kIgnoreKana | kIgnoreWidth, u"\uFF76\uFF9E", u"\u304C", 0},
      {1041, 0, u"\u3072", u"\u30D2", -1},
  };
  for (const CompareCase& C : Cases) {
    // C is a reference into the array, so the pointer difference is the row number of a failing
    // case.
    EXPECT_EQ(Compare(C.Lcid, C.Flags, C.A, C.B), C.Expected)
        << C.Lcid << " flags " << C.Flags << " case " << (&C - Cases);
  }
}

TEST(ZQBPlLocaleTest, ZeroTerminatedLengths) {
  int32_t Result = 99;
  // A length of -1 means the text runs to its terminating zero; with two empty or unequal texts
  // the same rule holds for each side.
  ASSERT_TRUE(CompareCollated(1033, kIgnoreCase, u"Hello", -1, u"HELLO", -1, Result));
  EXPECT_EQ(Result, 0);
  ASSERT_TRUE(CompareCollated(1033, kIgnoreWidth, u"", -1, u"a", -1, Result));
  EXPECT_EQ(Result, -1);
}

TEST(ZQBPlLocaleTest, CollatorsAreSharedAcrossThreads) {
  std::vector<std::thread> Threads;
  // One counter for each thread, allocated before any thread starts: no element is shared and the
  // vector never moves, so no lock is needed.
  std::vector<int> Failures(4, 0);
  for (int T = 0; T < 4; ++T) {
    Threads.emplace_back([T, &Failures] {
      for (int I = 0; I < 500; ++I) {
        // I % 3 cycles through 1031, 1032 and 1033, so the four threads keep asking for the same
        // three locales at once. The texts differ in case only, which makes 0 the right answer in
        // each.
        int32_t R = 0;
        if (!CompareCollated(1031 + static_cast<uint32_t>(I % 3), kIgnoreCase, u"\u00C4pfel", 5,
                             u"\u00E4PFEL", 5, R) ||
            R != 0) {
          ++Failures[static_cast<size_t>(T)];
        }
      }
    });
  }
  // The counters may be read only after every thread has been joined.
  for (std::thread& T : Threads) T.join();
  for (int F : Failures) EXPECT_EQ(F, 0);
}

// The units the plain runs cover: space, digits and the ASCII letters.
std::u16string PlainUnits() {
  // 1 + 10 + 26 + 26 = 63 units, hence 3969 ordered pairs for each locale and strength in the pair
  // test.
  std::u16string Units = u" ";
  for (char16_t C = u'0'; C <= u'9'; ++C) Units += C;
  for (char16_t C = u'A'; C <= u'Z'; ++C) Units += C;
  for (char16_t C = u'a'; C <= u'z'; ++C) Units += C;
  return Units;
}

const uint32_t kStrengthFlags[] = {0, kIgnoreCase, kIgnoreAccent, kIgnoreCase | kIgnoreAccent};

int ByCollator(uint32_t Lcid, uint32_t Flags, std::u16string_view A, std::u16string_view B) {
  int32_t Result = 99;
  EXPECT_TRUE(CompareByCollator(Lcid, Flags, A.data(), static_cast<int32_t>(A.size()), B.data(),
                                static_cast<int32_t>(B.size()), Result));
  return Result;
}

// The proof of the plain runs: for every locale and strength, every pair of
// covered characters (alone, in both orders of two, and one against the two)
// compares as the collator alone compares it.
TEST(ZQBPlLocaleTest, PlainRunsAgreeWithTheCollatorForEveryPair) {
  const std::u16string Units = PlainUnits();
  for (const TZQBSystemLocale& L : SystemLocales()) {
    for (uint32_t Flags : kStrengthFlags) {
      // Without plain runs there is nothing to prove for this pair of locale and flags. English is
      // asserted elsewhere to have them at every strength, so the test cannot pass by skipping
      // everything.
      if (!ComparesPlainRuns(L.ID, Flags)) continue;
      int Failures = 0;
      for (char16_t X : Units) {
        for (char16_t Y : Units) {
          // For a and b this yields a/b, ab/ba, a/ab and ba/a. The two-unit texts expose
          // contractions, and the unequal lengths check a text against its own prefix.
          const std::u16string Texts[][2] = {{{X}, {Y}}, {{X, Y}, {Y, X}}, {{X}, {X, Y}}, {{Y, X}, {X}}};
          for (const auto& T : Texts) {
            // The && counts a failure only on a mismatch; all are counted, but only the first five
            // are printed.
            if (Compare(L.ID, Flags, T[0], T[1]) != ByCollator(L.ID, Flags, T[0], T[1]) &&
                ++Failures <= 5)
              ADD_FAILURE() << L.IcuName << " flags " << Flags << ": "
                            << static_cast<int>(T[0][0]) << " " << static_cast<int>(T[1][0]);
          }
        }
      }
      EXPECT_EQ(Failures, 0) << L.IcuName << " flags " << Flags;
    }
  }
}

// Where the runs end (an accent, a combining mark, punctuation, a
// contraction of the locale) the collator decides, as it would alone.
TEST(ZQBPlLocaleTest, PlainRunsLeaveTheRestToTheCollator) {
  const std::u16string Texts[] = {
      u"abc",       u"ABC",     u"abd",       u"ab",          u"a\u0308b",  u"\u00E4b",  u"a-b",
      u"a b",       u"ab ",     u"aab",       u"aa",          u"\u00E5",    u"ch",       u"cz",
      u"h",         u"ll",      u"lz",        u"cs",          u"dz",        u"ij",       u"y",
      u"i",         u"w",       u"v",         u"Zeta9",       u"zeta10",    u"a\u0301",  u"a\u0338",
      u"",          u"\uFF21",  u"\u3072",    u"x\u0300yz",   u"xy\u0300z",  u"Straße",  u"STRASSE",
  };
  // Contracting locales such as 1029 and 1030 are included on purpose of coverage: both calls must
  // agree whether or not plain runs are used.
  const uint32_t Locales[] = {1033, 1029, 1030, 1034, 1038, 1044, 1053, 1055, 1063, 66567};
  for (uint32_t Lcid : Locales) {
    for (uint32_t Flags : kStrengthFlags) {
      for (const std::u16string& A : Texts) {
        for (const std::u16string& B : Texts) {
          EXPECT_EQ(Compare(Lcid, Flags, A, B), ByCollator(Lcid, Flags, A, B))
              << Lcid << " flags " << Flags << " [" << (&A - Texts) << "] [" << (&B - Texts)
              << "]";
        }
      }
    }
  }
}

TEST(ZQBPlLocaleTest, PlainRunsServeEnglishButNotContractingLocales) {
  for (uint32_t Flags : kStrengthFlags) EXPECT_TRUE(ComparesPlainRuns(1033, Flags)) << Flags;
  // Danish "aa" is one letter after z, Czech "ch" one after h.
  EXPECT_FALSE(ComparesPlainRuns(1030, kIgnoreCase));
  EXPECT_FALSE(ComparesPlainRuns(1029, kIgnoreCase));
  // Unit by unit a sorts before z and c before h, so a plain run would answer -1 in both of these
  // comparisons; the contraction turns it into 1.
  EXPECT_EQ(Compare(1030, kIgnoreCase, u"aa", u"z"), 1);
  EXPECT_EQ(Compare(1029, kIgnoreCase, u"ch", u"hz"), 1);
  // Width and kana folding always go through the collator.
  EXPECT_FALSE(ComparesPlainRuns(1033, kIgnoreCase | kIgnoreWidth));
  EXPECT_FALSE(ComparesPlainRuns(0, kIgnoreCase));
}

// ANSI texts compare as their conversions do, high bytes included.
TEST(ZQBPlLocaleTest, AnsiComparisonMatchesTheConvertedTexts) {
  // The literal "\xE4" "b" is split because b is a hex digit and would otherwise be read as part
  // of the escape.
  const std::string Texts[] = {"abc", "ABC", "abd", "ab", "\xE4" "b", "a-b", "Zeta9", "zeta10",
                               "\x80", "\x81x", "\x9Fz", "", "aa", "\xC5"};
  for (uint32_t Lcid : {1033u, 1030u, 1053u}) {
    for (uint32_t Flags : kStrengthFlags) {
      for (const std::string& A : Texts) {
        for (const std::string& B : Texts) {
          int32_t Result = 99;
          ASSERT_TRUE(CompareCollatedAnsi(Lcid, Flags, A.data(), static_cast<int32_t>(A.size()),
                                          B.data(), static_cast<int32_t>(B.size()), Result));
          // The expected value converts with page 0 whatever the Lcid, so the ANSI call has to
          // read its bytes by that same page for all three locales.
          EXPECT_EQ(Result, ByCollator(Lcid, Flags, MultiByteToWide(0, A), MultiByteToWide(0, B)))
              << Lcid << " flags " << Flags << " [" << (&A - Texts) << "] [" << (&B - Texts)
              << "]";
        }
      }
    }
  }
  int32_t Result = 99;
  EXPECT_FALSE(CompareCollatedAnsi(0, kIgnoreCase, "a", 1, "b", 1, Result));
  EXPECT_EQ(Result, 99);
}

struct CaseCase {
  uint32_t Lcid;
  bool Upper;
  std::u16string In;
  std::u16string Out;
};

TEST(ZQBPlLocaleTest, MapCaseKeepsLength) {
  const CaseCase Cases[] = {
      {1033, true, u"hello", u"HELLO"},
      {1033, false, u"HeLLo", u"hello"},
      // Turkish dotted and dotless i.
      {1055, true, u"i", u"\u0130"},
      {1055, false, u"I", u"\u0131"},
      {1033, true, u"i", u"I"},
      // Sharp s would grow into "SS": it keeps its length.
      {1031, true, u"stra\u00DFe", u"STRA\u00DFE"},
      // Dotted capital I lower-cases to a plain i outside Turkish.
      {1033, false, u"\u0130x", u"ix"},
      {1049, true, u"\u0436\u0443\u043A", u"\u0416\u0423\u041A"},
      {1033, true, u"", u""},
  };
  for (const CaseCase& C : Cases) {
    // MapCase works in place, so it gets a copy and C.In stays available for the length check.
    std::u16string Text = C.In;
    ASSERT_TRUE(MapCase(C.Lcid, C.Upper, Text));
    EXPECT_EQ(Text, C.Out) << C.Lcid << " case " << (&C - Cases);
    EXPECT_EQ(Text.size(), C.In.size());
  }
}

struct CodePageCase {
  uint32_t CodePage;
  std::u16string Text;
  std::string Bytes;
};

TEST(ZQBPlLocaleTest, CodePageRoundTrips) {
  // Each row must hold in both directions. Lengths may differ: U+1F600 is two UTF-16 units but
  // four bytes in page 65001.
  const CodePageCase Cases[] = {
      {1252, u"\u20AC \u00E4\u00DF", "\x80 \xE4\xDF"},
      {0, u"\u20AC", "\x80"},
      {1251, u"\u0416", "\xC6"},
      {1250, u"\u0159", "\xF8"},
      {932, u"\u65E5\u672C", "\x93\xFA\x96\x7B"},
      {65001, u"\u00E4\U0001F600", "\xC3\xA4\xF0\x9F\x98\x80"},
      {28591, u"\u00FF", "\xFF"},
  };
  for (const CodePageCase& C : Cases) {
    EXPECT_EQ(WideToMultiByte(C.CodePage, C.Text), C.Bytes) << C.CodePage;
    EXPECT_EQ(MultiByteToWide(C.CodePage, C.Bytes), C.Text) << C.CodePage;
  }
}

TEST(ZQBPlLocaleTest, CodePageGapsAndUnknownPages) {
  EXPECT_EQ(WideToMultiByte(1252, u"a\u0416b"), "a?b");
  // The invalid byte becomes one U+FFFD and conversion goes on with the b after it.
  EXPECT_EQ(MultiByteToWide(65001, "a\xFF" "b"), u"a\uFFFDb");
  EXPECT_TRUE(CodePageSupported(0));
  EXPECT_TRUE(CodePageSupported(874));
  EXPECT_FALSE(CodePageSupported(12345));
  // An unknown page gives an empty result, just as empty input does; only CodePageSupported tells
  // the two apart.
  EXPECT_EQ(WideToMultiByte(12345, u"abc"), "");
  EXPECT_EQ(MultiByteToWide(12345, "abc"), u"");
  EXPECT_EQ(MultiByteToWide(1252, ""), u"");
}

TEST(ZQBPlLocaleTest, EveryAnsiCodePageOfTheTableConverts) {
  for (const TZQBSystemLocale& L : SystemLocales()) {
    // Page 0 is itself accepted by CodePageSupported, so checking an entry that holds 0 would
    // prove nothing about it.
    if (L.AnsiCodePage != 0) {
      EXPECT_TRUE(CodePageSupported(L.AnsiCodePage)) << L.AnsiCodePage;
    }
  }
}

}  // namespace
}  // namespace zqbpl
