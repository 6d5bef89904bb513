// Text-index words: stop words, word extraction and sorted word lists.
#include "engine/foundation/zqbwords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/foundation/zqbstring.h"
#include "platform/zqbpltext.h"

namespace zqbwords_test {

namespace {

constexpr uint32_t kEnUSCI = 1033 | CollationIgnoreCase;

std::string U8(std::u16string_view S) { return zqbpl::Utf16ToUtf8(std::u16string(S)); }

// Positions count from 1, and ExtractNextWord moves the position forward through its reference
// argument. An empty result is the only way out of the loop, so skipped words must never be
// reported as empty ones.
std::vector<std::u16string> AllWords(uint32_t Collation, std::u16string_view Text,
                                     bool SearchWords) {
  std::vector<std::u16string> words;
  int32_t position = 1;
  for (;;) {
    std::u16string word = ExtractNextWord(Collation, Text, position, SearchWords);
    if (word.empty()) break;
    words.push_back(std::move(word));
  }
  return words;
}

// Words() can hold more slots than there are words (256 for 200 in ManyWordsGrowInSteps), so
// NumWords() has to bound the loop.
std::vector<std::u16string> ListWords(const TZQBWordList& List) {
  std::vector<std::u16string> words;
  for (int32_t i = 0; i < List.NumWords(); ++i) words.push_back(List.Words()[size_t(i)]->Value());
  return words;
}

using Words = std::vector<std::u16string>;

TEST(ZQBWords, StopWordsAreSortedUpperCase) {
  // The strict comparison catches a duplicate entry as well as a misplaced one.
  for (size_t i = 1; i < StopWords.size(); ++i)
    EXPECT_LT(CompareCaseSensitive(StopWords[i - 1], StopWords[i]), 0) << U8(StopWords[i]);
  EXPECT_EQ(StopWords.front(), u"ABOUT");
  EXPECT_EQ(StopWords.back(), u"YOURS");
  for (std::u16string_view word : StopWords) {
    EXPECT_TRUE(IsStopWord(0, word)) << U8(word);
    EXPECT_EQ(TableUpperCase(word), word);
  }
}

TEST(ZQBWords, IsStopWordFollowsTheCollation) {
  EXPECT_TRUE(IsStopWord(0, u"THE"));
  // The table holds upper case only, so without CollationIgnoreCase a lower-case word does not
  // match.
  EXPECT_FALSE(IsStopWord(0, u"the"));
  EXPECT_TRUE(IsStopWord(kEnUSCI, u"the"));
  EXPECT_TRUE(IsStopWord(CollationIgnoreCase, u"hers"));
  EXPECT_FALSE(IsStopWord(kEnUSCI, u"fox"));
  EXPECT_FALSE(IsStopWord(0, u""));
}

struct ExtractCase {
  uint32_t collation;
  const char16_t* text;
  bool search;
  Words words;
};

TEST(ZQBWords, ExtractNextWord) {
  // Digits and the two Chinese characters vanish without ending a word: abc123def gives abcdef.
  // What is left must be long enough, so ab and a1b2 (also ab) are dropped. Stop words go by
  // collation: The and hers survive under 0, but AND does not. A search keeps '*' as part of the
  // word, so co* stays, while otherwise only co is left and is dropped.
  const ExtractCase cases[] = {
      {0, u"The quick fox, 2 dogs; hers", false, {u"The", u"quick", u"fox", u"dogs", u"hers"}},
      {kEnUSCI, u"The quick fox, 2 dogs; hers", false, {u"quick", u"fox", u"dogs"}},
      {CollationIgnoreCase, u"The quick fox, 2 dogs; hers", false, {u"quick", u"fox", u"dogs"}},
      {0, u"abc123def", false, {u"abcdef"}},
      {0, u"ab a1b2 x\u4e2d\u6587yz", false, {u"xyz"}},
      {0, u"caf\u00e9 \u00fcber", false, {u"caf\u00e9", u"\u00fcber"}},
      {0, u"co* fox", true, {u"co*", u"fox"}},
      {0, u"* AND c*mp", true, {u"*", u"c*mp"}},
      {0, u"co* fox", false, {u"fox"}},
      {0, u"", false, {}},
      {0, u" ,;. ", false, {}},
  };
  for (const ExtractCase& c : cases)
    EXPECT_EQ(AllWords(c.collation, c.text, c.search), c.words) << U8(c.text);
}

TEST(ZQBWords, ExtractNextWordLeavesPositionAfterTheWord) {
  int32_t position = 1;
  EXPECT_EQ(ExtractNextWord(0, u"ab fox, dog", position, false), u"fox");
  // Counting from 1, ab is skipped, fox takes 4 to 6 and the comma is 7.
  EXPECT_EQ(position, 8);  // after the ',' that ended it
  EXPECT_EQ(ExtractNextWord(0, u"ab fox, dog", position, false), u"dog");
  // One past the 11 characters; a further call finds nothing and must leave the position there.
  EXPECT_EQ(position, 12);
  EXPECT_EQ(ExtractNextWord(0, u"ab fox, dog", position, false), u"");
  EXPECT_EQ(position, 12);
}

struct WildcardCase {
  const char16_t* value;
  bool wildcard;
  bool ending;
};

TEST(ZQBWords, WordWildcardFlags) {
  // A '*' in last place sets only the ending flag, and one anywhere before it sets the wildcard
  // flag. So *a* has both, while a lone '*' counts as last.
  const WildcardCase cases[] = {
      {u"comp*", false, true}, {u"c*mp", true, false}, {u"*a*", true, true},
      {u"*", false, true},     {u"plain", false, false}, {u"", false, false},
  };
  for (const WildcardCase& c : cases) {
    TZQBWord word(c.value);
    EXPECT_EQ(word.ContainsWildCard(), c.wildcard) << U8(c.value);
    EXPECT_EQ(word.ContainsEndingWildCard(), c.ending) << U8(c.value);
  }
  TZQBWord word(u"a*");
  // A new value must refresh the flags, or the one set by a* would remain.
  word.SetValue(u"ab");
  EXPECT_FALSE(word.ContainsEndingWildCard());
  EXPECT_EQ(word.Value(), u"ab");
}

TEST(ZQBWords, AddAndRemoveKeepOrderWithoutDuplicates) {
  TZQBWordList list(0);
  list.Add(u"beta");
  list.Add(u"alpha");
  list.Add(u"beta");
  EXPECT_EQ(ListWords(list), (Words{u"alpha", u"beta"}));
  list.Remove(u"gamma");
  EXPECT_EQ(ListWords(list), (Words{u"alpha", u"beta"}));
  list.Remove(u"alpha");
  EXPECT_EQ(ListWords(list), (Words{u"beta"}));
  list.Remove(u"beta");
  EXPECT_EQ(list.NumWords(), 0);
  // Removing from an empty list must do nothing, just like removing a word that is absent.
  list.Remove(u"beta");
  EXPECT_EQ(list.NumWords(), 0);
}

TEST(ZQBWords, CollationDecidesDuplicates) {
  TZQBWordList binary(0);
  binary.Add(u"Fox");
  binary.Add(u"fox");
  // Binary order puts upper case first, since F has a lower code than f.
  EXPECT_EQ(ListWords(binary), (Words{u"Fox", u"fox"}));
  TZQBWordList folded(kEnUSCI);
  folded.Add(u"Fox");
  folded.Add(u"fox");
  // The spelling added first is the one that stays.
  EXPECT_EQ(ListWords(folded), (Words{u"Fox"}));
  EXPECT_TRUE(folded.Search(u"FOX", 0));
}

TEST(ZQBWords, ManyWordsGrowInSteps) {
  TZQBWordList list(0);
  std::vector<std::u16string> expected;
  // Inserted in a scrambled order; 200 words need 256 slots.
  for (int32_t i = 0; i < 200; ++i) {
    // 77 and 200 share no factor, so n takes each value from 0 to 199 once: 0, 77, 154, 31 and so
    // on.
    const int32_t n = (i * 77) % 200;
    std::u16string word = u"w";
    // Three digits with leading zeros make text order equal number order, so w009 sorts before
    // w010.
    word.push_back(char16_t(u'0' + n / 100));
    word.push_back(char16_t(u'0' + n / 10 % 10));
    word.push_back(char16_t(u'0' + n % 10));
    list.Add(word);
  }
  for (int32_t n = 0; n < 200; ++n) {
    std::u16string word = u"w";
    word.push_back(char16_t(u'0' + n / 100));
    word.push_back(char16_t(u'0' + n / 10 % 10));
    word.push_back(char16_t(u'0' + n % 10));
    expected.push_back(word);
  }
  EXPECT_EQ(ListWords(list), expected);
  EXPECT_EQ(list.Words().size(), 256u);
}

TEST(ZQBWords, Search) {
  TZQBWordList list(0);
  list.ConvertFromString(u"alpha,beta,gamma", u",");
  // The second argument limits the comparison to that many leading characters, and 0 compares
  // whole words. That is why alp finds alpha with 3 but not with 0, and why the '*' of gam* plays
  // no part.
  EXPECT_TRUE(list.Search(u"alp", 3));
  EXPECT_FALSE(list.Search(u"alp", 0));
  EXPECT_TRUE(list.Search(u"beta  ", 0));  // trailing spaces ignored
  EXPECT_TRUE(list.Search(u"gam*", 3));
  EXPECT_FALSE(list.Search(u"delta", 0));
  TZQBWordList empty(0);
  EXPECT_FALSE(empty.Search(u"x", 0));
}

TEST(ZQBWords, Difference) {
  TZQBWordList list(0);
  list.ConvertFromString(u"a b c d", u" ");
  TZQBWordList other(0);
  other.ConvertFromString(u"b d e", u" ");
  // The result is a separate list that the caller owns, with the words of this list that the other
  // lacks. The e found only in the other list does not appear, and the source list keeps its four
  // words.
  const std::unique_ptr<TZQBWordList> diff = list.Difference(other);
  EXPECT_EQ(diff->Collation(), 0u);
  EXPECT_EQ(ListWords(*diff), (Words{u"a", u"c"}));
  EXPECT_EQ(ListWords(list), (Words{u"a", u"b", u"c", u"d"}));
}

TEST(ZQBWords, StringForms) {
  TZQBWordList list(0);
  list.ConvertFromString(u"b,a,,c", u",");
  // The two commas in a row give an empty word, which is kept and sorts first. The joined text
  // therefore starts with the separator.
  EXPECT_EQ(ListWords(list), (Words{u"", u"a", u"b", u"c"}));
  EXPECT_EQ(list.ConvertToString(u"|"), u"|a|b|c");
  list.ConvertFromString(u"d,a", u",");  // the words already held stay
  EXPECT_EQ(list.ConvertToString(u","), u",a,b,c,d");
  TZQBWordList whole(0);
  // With an empty separator nothing is split, so the comma stays inside the single word.
  whole.ConvertFromString(u"x,y", u"");
  EXPECT_EQ(ListWords(whole), (Words{u"x,y"}));
  EXPECT_EQ(TZQBWordList(0).ConvertToString(u","), u"");
}

TEST(ZQBWords, WildcardQueries) {
  TZQBWordList list(0);
  list.Add(u"plain");
  EXPECT_FALSE(list.ContainsWildcardWords());
  EXPECT_FALSE(list.ContainsEndingWildcardWords());
  list.Add(u"co*");
  // The two queries are independent: co* answers only the ending one, and it takes c*p to make the
  // other true.
  EXPECT_FALSE(list.ContainsWildcardWords());
  EXPECT_TRUE(list.ContainsEndingWildcardWords());
  list.Add(u"c*p");
  EXPECT_TRUE(list.ContainsWildcardWords());
}

TEST(ZQBWords, SortAfterSetWords) {
  const std::u16string values[] = {u"pear", u"apple", u"fig", u"kiwi", u"apple", u"date",
                                   u"banana", u"cherry", u"grape"};
  TZQBWordsArray array;
  for (const std::u16string& v : values) {
    array.push_back(std::make_unique<TZQBWord>(v));
    array.push_back(nullptr);  // empty slots are dropped
  }
  TZQBWordList list(0);
  list.Add(u"old");
  // The list takes over the array in place of its old content, so the word old is gone. The count
  // is 9 rather than 18 because the null slots do not count.
  list.SetWords(std::move(array));
  EXPECT_EQ(list.NumWords(), 9);
  list.Sort();
  // Unlike Add, this path does not remove duplicates: both apples are still there after sorting.
  EXPECT_EQ(ListWords(list), (Words{u"apple", u"apple", u"banana", u"cherry", u"date", u"fig",
                                    u"grape", u"kiwi", u"pear"}));
  TZQBWordList empty(0);
  empty.Sort();
  EXPECT_EQ(empty.NumWords(), 0);
}

}  // namespace

}  // namespace zqbwords_test
