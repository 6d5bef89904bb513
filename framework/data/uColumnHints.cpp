/*
 * Answers questions about one description text: whether a keyword stands in it, which items a list
 * in it holds and what its INI block says. The constructor settles once whether there is a block
 * and loads it. Without one, the key readers return false or the caller's default and leave the
 * block untouched. Keyword and list searches work on the raw text and need no block.
 */
#include "framework/data/uColumnHints.h"

#include "platform/core/zqbstrings.h"

TkvColumnHints::TkvColumnHints(const std::u16string& aDescription)
    : FDescription(aDescription), FHasBlock(aDescription.find(u'[') != std::u16string::npos) {
  if (!FHasBlock) return;
  try {
    FBlock.SetText(aDescription);
  } catch (const std::exception&) {
    // A text too long to read as INI gives no keys; the keywords still count.
    FBlock.Clear();
  }
}

bool TkvColumnHints::Has(const std::u16string& aKeyword) const {
  return !aKeyword.empty() && FDescription.find(aKeyword) != std::u16string::npos;
}

std::vector<std::u16string> TkvColumnHints::ListItems(const std::u16string& aKeyword) const {
  std::u16string text = FDescription;
  if (!aKeyword.empty()) {
    const size_t at = text.find(aKeyword);
    // Only the keyword goes, and the text around it stays: "Pick, A, B" with the keyword "Pick, "
    // leaves "A, B", giving the items A and B.
    if (at != std::u16string::npos) text.erase(at, aKeyword.size());
  }
  TStringList list;
  list.SetCommaText(text);
  std::vector<std::u16string> items;
  for (int32_t i = 0; i < list.Count(); ++i) items.push_back(list.Get(i));
  return items;
}

std::u16string TkvColumnHints::ListItem(const std::u16string& aKeyword, size_t aIndex) const {
  const std::vector<std::u16string> items = ListItems(aKeyword);
  return aIndex >= 1 && aIndex <= items.size() ? items[aIndex - 1] : std::u16string();
}

bool TkvColumnHints::KeyExists(const std::u16string& aKey) const {
  return FHasBlock && FBlock.ValueExists(kColumnHintsSection, aKey);
}

std::u16string TkvColumnHints::ReadString(const std::u16string& aKey, const std::u16string& aDefault) {
  return FHasBlock ? FBlock.ReadString(kColumnHintsSection, aKey, aDefault) : aDefault;
}

int32_t TkvColumnHints::ReadInteger(const std::u16string& aKey, int32_t aDefault) {
  return FHasBlock ? FBlock.ReadInteger(kColumnHintsSection, aKey, aDefault) : aDefault;
}

bool TkvColumnHints::ReadBool(const std::u16string& aKey, bool aDefault) {
  return FHasBlock ? FBlock.ReadBool(kColumnHintsSection, aKey, aDefault) : aDefault;
}
