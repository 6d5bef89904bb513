// Text-index words: the extraction of index and search words from text (with
// the 144 English stop words) and the sorted word lists that hold them.
// A TZQBWordList keeps its words in ascending order by its collation
// (CompareCollatedText, no MaxLength, IgnoreCase false) without duplicates,
// unless words were placed through SetWords and not yet sorted; slots
// 0..NumWords-1 of its array are used, the rest are null, and the array grows
// in steps of 64 slots. One thread at a time uses a list; word extraction is
// re-entrant.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/foundation/zqbcommon.h"

// Upper-case, in ascending order.
extern const std::array<std::u16string_view, 144> StopWords;

class TZQBWord : public TZQBBaseObject {
 public:
  TZQBWord() = default;
  explicit TZQBWord(std::u16string_view Value) { SetValue(Value); }
  TZQBWord(const TZQBWord&) = delete;
  TZQBWord& operator=(const TZQBWord&) = delete;

  const std::u16string& Value() const { return FValue; }
  // Stores the text and sets the flags: a '*' in the last position is an
  // ending wildcard, a '*' anywhere else a wildcard (both can be set).
  void SetValue(std::u16string_view Value);
  bool ContainsWildCard() const { return FContainsWildCard; }
  bool ContainsEndingWildCard() const { return FContainsEndingWildCard; }

 private:
  std::u16string FValue;
  bool FContainsWildCard = false;
  bool FContainsEndingWildCard = false;
};

using TZQBWordsArray = std::vector<std::unique_ptr<TZQBWord>>;

class TZQBWordList : public TZQBBaseObject {
 public:
  explicit TZQBWordList(uint32_t CollationToUse) : FCollation(CollationToUse) {}
  ~TZQBWordList() override;
  TZQBWordList(const TZQBWordList&) = delete;
  TZQBWordList& operator=(const TZQBWordList&) = delete;

  uint32_t Collation() const { return FCollation; }
  int32_t NumWords() const { return FNumWords; }
  // The array: the first NumWords slots hold the words.
  const TZQBWordsArray& Words() const { return FWords; }
  // Takes the words of Value (null slots are dropped) in place of the
  // current ones, which are freed; call Sort afterwards to restore the order.
  void SetWords(TZQBWordsArray Value);

  // Inserts Value at its place unless the list already holds it.
  void Add(std::u16string_view Value);
  // Removes and frees the word equal to Value, if any.
  void Remove(std::u16string_view Value);
  // PartialLength 0: whole-word search (trailing spaces ignored); n > 0: a
  // word whose first n characters equal the first n of Value.
  bool Search(std::u16string_view Value, int32_t PartialLength) const;
  // A new list with this collation holding this list's words that
  // CompareWordList does not hold, in order.
  std::unique_ptr<TZQBWordList> Difference(const TZQBWordList& CompareWordList) const;
  void Sort();
  bool ContainsWildcardWords() const;
  bool ContainsEndingWildcardWords() const;
  std::u16string ConvertToString(std::u16string_view Separator) const;
  // Adds every piece of Value between Separators (words already held stay).
  void ConvertFromString(std::u16string_view Value, std::u16string_view Separator);

 private:
  // The last comparison result: 0 found at Position, else Position is the
  // insertion point. An empty list answers 1 with Position 0.
  int32_t FindWord(std::u16string_view Value, int32_t PartialLength, int32_t& Position) const;
  void InsertWord(int32_t Index, std::unique_ptr<TZQBWord> Word);
  // Moves the following words down; the word is handed back, not freed.
  std::unique_ptr<TZQBWord> DeleteWord(int32_t Index);
  void Grow(int32_t Needed);
  void FreeWords();
  int32_t CompareWords(const TZQBWord& Word1, const TZQBWord& Word2) const;
  void QuickSort(int32_t Left, int32_t Right);

  // Set at construction.
  const uint32_t FCollation;
  // Slots 0..FNumWords-1 used; FWords.size() is the capacity.
  int32_t FNumWords = 0;
  TZQBWordsArray FWords;
};

// Binary search of Word in StopWords by the collation (case-sensitive unless
// the collation ignores case).
bool IsStopWord(uint32_t Collation, std::u16string_view Word);

// The next index word of Text from the 1-based Position on, or empty text
// when Text is exhausted; Position is left after the word. Words are runs of
// letters (digits and units above 255 are skipped inside them) of at least 3
// letters that are not stop words; with SearchWords a '*' belongs to the word
// and such a wildcard word is returned whatever its length.
std::u16string ExtractNextWord(uint32_t Collation, std::u16string_view Text, int32_t& Position,
                               bool SearchWords);
