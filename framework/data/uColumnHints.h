// The hints a catalogue description carries: keywords anywhere in its text
// (case-sensitive substrings), list forms (a keyword followed by ", " and
// items separated by commas and blanks, a double-quoted item holding
// blanks), and, in a description that holds "[", an INI block of which the
// section "Properties" is read (section and key names without regard to
// case; whole numbers decimal or hexadecimal after "$" or "0x"; a Boolean
// is a whole number, any value but 0 True, a text that is no whole number
// ("True", say) the default). Every reader of descriptions uses this one:
// the record rules of the live query, the catalogue description
// properties, the business-object layouts.
//
// Threading: re-entrant (one object per thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/zqbinifiles.h"

class TkvColumnHints {
 public:
  explicit TkvColumnHints(const std::u16string& aDescription);

  const std::u16string& Description() const { return FDescription; }
  // Whether aKeyword occurs in the description (case-sensitive).
  bool Has(const std::u16string& aKeyword) const;
  // Whether the description holds "[" (and so an INI block).
  bool HasBlock() const { return FHasBlock; }

  // The list form of aKeyword (given with its ", "): the description with
  // the first occurrence of aKeyword removed, split at commas and blanks.
  // The whole description when aKeyword does not occur.
  std::vector<std::u16string> ListItems(const std::u16string& aKeyword) const;
  // Item aIndex (from 1) of that list; "" when the list is shorter.
  std::u16string ListItem(const std::u16string& aKeyword, size_t aIndex) const;

  // The keys of section "Properties" (nothing is read without a block).
  bool KeyExists(const std::u16string& aKey) const;
  std::u16string ReadString(const std::u16string& aKey, const std::u16string& aDefault);
  int32_t ReadInteger(const std::u16string& aKey, int32_t aDefault);
  bool ReadBool(const std::u16string& aKey, bool aDefault);

 private:
  std::u16string FDescription;
  bool FHasBlock = false;
  TMemIniFile FBlock;
};

// The section of the INI block the hints are read from.
inline constexpr char16_t kColumnHintsSection[] = u"Properties";
