// Text-index words and word lists (see zqbwords.h).
#include "engine/foundation/zqbwords.h"

#include <algorithm>
#include <utility>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbstring.h"
#include "engine/foundation/zqbtype.h"

namespace {

// Slots are added in steps of this many.
constexpr int32_t kWordsCapacityIncrement = 64;

// Candidates shorter than this are not index words (wildcard words are).
constexpr size_t kMinWordLength = 3;

}  // namespace

// Cuts text into index words and keeps words in sorted, searchable lists. ExtractNextWord scans
// text and passes over short words and those IsStopWord finds in this table, which is searched by
// halving and so must stay ascending. Add, Remove, Search and Difference all rest on FindWord,
// which relies on sorted slots, so after SetWords a Sort must come before any of them. FNumWords,
// not the array size, tells how many slots are in use.
const std::array<std::u16string_view, 144> StopWords = {
    u"ABOUT", u"ABOVE", u"AFAIK", u"ALL", u"ALONG", u"ALSO", u"ALTHOUGH", u"AND", u"ARE",
    u"ARENT", u"BECAUSE", u"BEEN", u"BTW", u"BUT", u"CAN", u"CANNOT", u"CANT", u"COULD",
    u"COULDNT", u"DID", u"DIDNT", u"DOES", u"DOESNT", u"DUH", u"EITHER", u"ETC", u"EVEN", u"EVER",
    u"FOR", u"FROM", u"FURTHERMORE", u"FYI", u"GET", u"GETS", u"GOT", u"GOTTEN", u"HAD", u"HADNT",
    u"HARDLY", u"HAS", u"HASNT", u"HAVING", u"HENCE", u"HER", u"HERE", u"HEREBY", u"HEREIN",
    u"HEREOF", u"HEREON", u"HERETO", u"HEREWITH", u"HERS", u"HIM", u"HIS", u"HOW", u"HOWEVER",
    u"IMHO", u"IMO", u"INTO", u"ISNT", u"ITS", u"LOL", u"MINE", u"NOR", u"NOT", u"ONTO", u"OTHER",
    u"OTOH", u"OUR", u"OURS", u"OUT", u"OVER", u"REALLY", u"ROTFL", u"SAID", u"SAME", u"SHE",
    u"SHOULD", u"SHOULDNT", u"SINCE", u"SOMEWHAT", u"SUCH", u"THAN", u"THAT", u"THATLL", u"THATS",
    u"THE", u"THEIR", u"THEIRS", u"THEM", u"THEN", u"THERE", u"THEREBY", u"THEREFORE",
    u"THEREFROM", u"THEREIN", u"THEREOF", u"THEREON", u"THERETO", u"THEREWITH", u"THESE", u"THEY",
    u"THEYLL", u"THEYRE", u"THIS", u"THOSE", u"THROUGH", u"THROUGHOUT", u"THUS", u"TIA", u"TOO",
    u"UNDER", u"UNTIL", u"UNTO", u"UPON", u"VERY", u"WAS", u"WASNT", u"WERE", u"WERENT", u"WHAT",
    u"WHEN", u"WHERE", u"WHEREBY", u"WHEREIN", u"WHETHER", u"WHICH", u"WHILE", u"WHO", u"WHOM",
    u"WHOS", u"WHOSE", u"WHY", u"WITH", u"WITHIN", u"WITHOUT", u"WONT", u"WOULD", u"WOULDNT",
    u"YOU", u"YOULL", u"YOUR", u"YOURE", u"YOURS",
};

// ---- TZQBWord -----------------------------------------------------------------

void TZQBWord::SetValue(std::u16string_view Value) {
  FValue.assign(Value);
  // Cleared first, since a word can be given a new text. "AB*" sets only the ending flag, "A*B"
  // only the other, "A*B*" both.
  FContainsWildCard = false;
  FContainsEndingWildCard = false;
  for (size_t i = 0; i < FValue.size(); ++i) {
    if (FValue[i] != u'*') continue;
    if (i + 1 == FValue.size())
      FContainsEndingWildCard = true;
    else
      FContainsWildCard = true;
  }
}

// ---- TZQBWordList -------------------------------------------------------------

TZQBWordList::~TZQBWordList() { FreeWords(); }

void TZQBWordList::SetWords(TZQBWordsArray Value) {
  FreeWords();
  // Lookups and sorting dereference every slot below FNumWords, so nulls must go before the count
  // is taken. Duplicates are kept.
  Value.erase(std::remove(Value.begin(), Value.end(), nullptr), Value.end());
  FWords = std::move(Value);
  FNumWords = static_cast<int32_t>(FWords.size());
}

int32_t TZQBWordList::FindWord(std::u16string_view Value, int32_t PartialLength,
                               int32_t& Position) const {
  Position = 0;
  if (FNumWords == 0) return 1;
  int32_t low = 0;
  int32_t high = FNumWords - 1;
  int32_t result = 0;
  while (low <= high) {
    Position = (low + high) / 2;
    result = CompareCollatedText(FCollation, FWords[size_t(Position)]->Value(), Value,
                                 PartialLength, false);
    if (result < 0)
      low = Position + 1;
    else if (result > 0)
      high = Position - 1;
    else
      break;
  }
  // Position is the last slot probed. If its word sorts before Value, the insertion point is one
  // further on, otherwise it is that slot. In a list of B and D, looking for C probes 0, then 1,
  // and leaves 1; looking for E probes the same slots and leaves 2.
  if (result < 0 && Position < FNumWords) ++Position;
  return result;
}

void TZQBWordList::Grow(int32_t Needed) {
  if (Needed <= static_cast<int32_t>(FWords.size())) return;
  // A 65th word takes the array from 64 to 128 slots, the new ones null.
  FWords.resize(size_t(RoundUpToMultiple(Needed, kWordsCapacityIncrement)));
}

void TZQBWordList::InsertWord(int32_t Index, std::unique_ptr<TZQBWord> Word) {
  // Growing may reallocate the array, so it must come before the iterators are taken.
  Grow(FNumWords + 1);
  const auto at = FWords.begin() + Index;
  // Works from the back because source and target overlap; going front first would overwrite words
  // not yet moved.
  std::move_backward(at, FWords.begin() + FNumWords, FWords.begin() + FNumWords + 1);
  *at = std::move(Word);
  ++FNumWords;
}

std::unique_ptr<TZQBWord> TZQBWordList::DeleteWord(int32_t Index) {
  // Taken out first, as the shift below assigns over this slot and would free a word still in it.
  std::unique_ptr<TZQBWord> word = std::move(FWords[size_t(Index)]);
  std::move(FWords.begin() + Index + 1, FWords.begin() + FNumWords, FWords.begin() + Index);
  --FNumWords;
  FWords[size_t(FNumWords)].reset();
  return word;
}

void TZQBWordList::FreeWords() {
  for (int32_t i = FNumWords - 1; i >= 0; --i) FWords[size_t(i)].reset();
  FNumWords = 0;
}

void TZQBWordList::Add(std::u16string_view Value) {
  int32_t position = 0;
  if (FindWord(Value, 0, position) != 0) InsertWord(position, std::make_unique<TZQBWord>(Value));
}

void TZQBWordList::Remove(std::u16string_view Value) {
  int32_t position = 0;
  if (FindWord(Value, 0, position) == 0) DeleteWord(position);
}

bool TZQBWordList::Search(std::u16string_view Value, int32_t PartialLength) const {
  int32_t position = 0;
  return FindWord(Value, PartialLength, position) == 0;
}

std::unique_ptr<TZQBWordList> TZQBWordList::Difference(const TZQBWordList& CompareWordList) const {
  auto result = std::make_unique<TZQBWordList>(FCollation);
  for (int32_t i = 0; i < FNumWords; ++i) {
    const std::u16string& value = FWords[size_t(i)]->Value();
    // The search goes by CompareWordList's own collation. When this list is sorted, each Add lands
    // at the end of the result.
    if (!CompareWordList.Search(value, 0)) result->Add(value);
  }
  return result;
}

int32_t TZQBWordList::CompareWords(const TZQBWord& Word1, const TZQBWord& Word2) const {
  return CompareCollatedText(FCollation, Word1.Value(), Word2.Value(), 0, false);
}

// Hoare partition around the word at the middle index; the left part is
// sorted recursively, the right part by the loop.
void TZQBWordList::QuickSort(int32_t Left, int32_t Right) {
  int32_t i;
  do {
    i = Left;
    int32_t j = Right;
    // Swaps move the unique_ptrs, not the words, so this raw pointer stays valid even when the
    // pivot changes slots.
    const TZQBWord* pivot = FWords[size_t((Left + Right) / 2)].get();
    do {
      while (CompareWords(*FWords[size_t(i)], *pivot) < 0) ++i;
      while (CompareWords(*FWords[size_t(j)], *pivot) > 0) --j;
      // Both scans halt at words equal to the pivot, which keeps them inside the range. The test
      // includes i == j so that they step past a slot where they meet and the loop ends.
      if (i <= j) {
        std::swap(FWords[size_t(i)], FWords[size_t(j)]);
        ++i;
        --j;
      }
    } while (i <= j);
    if (Left < j) QuickSort(Left, j);
    Left = i;
  } while (i < Right);
}

void TZQBWordList::Sort() {
  if (FNumWords > 1) QuickSort(0, FNumWords - 1);
}

bool TZQBWordList::ContainsWildcardWords() const {
  for (int32_t i = 0; i < FNumWords; ++i)
    if (FWords[size_t(i)]->ContainsWildCard()) return true;
  return false;
}

bool TZQBWordList::ContainsEndingWildcardWords() const {
  for (int32_t i = 0; i < FNumWords; ++i)
    if (FWords[size_t(i)]->ContainsEndingWildCard()) return true;
  return false;
}

std::u16string TZQBWordList::ConvertToString(std::u16string_view Separator) const {
  std::u16string result;
  for (int32_t i = 0; i < FNumWords; ++i) {
    if (i > 0) result.append(Separator);
    result.append(FWords[size_t(i)]->Value());
  }
  return result;
}

void TZQBWordList::ConvertFromString(std::u16string_view Value, std::u16string_view Separator) {
  // Pieces go in as they are, without the length and stop-word tests of ExtractNextWord.
  std::u16string rest(Value);
  while (!rest.empty()) Add(ExtractToken(rest, Separator));
}

// ---- Word extraction ----------------------------------------------------------

bool IsStopWord(uint32_t Collation, std::u16string_view Word) {
  int32_t low = 0;
  int32_t high = static_cast<int32_t>(StopWords.size()) - 1;
  while (low <= high) {
    // The first probe is slot (0 + 143) / 2 = 71, OVER; 144 entries take at most 8 probes.
    const int32_t middle = (low + high) / 2;
    const int32_t result = CompareCollatedText(Collation, StopWords[size_t(middle)], Word, 0, false);
    if (result < 0)
      low = middle + 1;
    else if (result > 0)
      high = middle - 1;
    else
      return true;
  }
  return false;
}

std::u16string ExtractNextWord(uint32_t Collation, std::u16string_view Text, int32_t& Position,
                               bool SearchWords) {
  const TZQBCharSet& separators = WordSeparatorChars();
  const TZQBCharSet& letters = LetterChars();
  size_t index = Position < 1 ? 0 : size_t(Position) - 1;
  std::u16string candidate;
  while (index < Text.size()) {
    candidate.clear();
    bool wildcard = false;
    while (index < Text.size()) {
      const char16_t c = Text[index++];
      // Tested before the separators, so that a search '*' joins the word whatever the sets hold.
      if (SearchWords && c == u'*') {
        candidate.push_back(c);
        wildcard = true;
      } else if (separators.CharInSet(c)) {
        break;
      } else if (letters.CharInSet(c)) {
        candidate.push_back(c);
      }
    }
    // A rejected candidate sends the outer loop on to the next run. An accepted one has at least
    // one character, so an empty result can only mean the end of the text.
    if (wildcard || (candidate.size() >= kMinWordLength && !IsStopWord(Collation, candidate))) {
      // The index is already past the separator that ended the word. "BIG CAT" from Position 1,
      // split at the space, returns BIG and leaves 5, the place of the C.
      Position = static_cast<int32_t>(index) + 1;
      return candidate;
    }
  }
  Position = static_cast<int32_t>(index) + 1;
  return std::u16string();
}
