// Text helpers the database object's units share: ASCII upper case and
// replacing every occurrence of a text, with or without regard to case.
#pragma once

#include <string>

namespace kvtext {

// The letters a to z in upper case; every other character as it is.
std::u16string UpperText(std::u16string S);
// Every occurrence of From replaced by To, left to right; an empty From
// changes nothing.
std::u16string Replaced(std::u16string S, const std::u16string& From, const std::u16string& To);
// The same, finding From without regard to the case of a to z.
std::u16string ReplacedNoCase(const std::u16string& S, const std::u16string& From, const std::u16string& To);

}  // namespace kvtext
