// Text helpers the database object's units share: ASCII upper case and
// replacing every occurrence of a text, with or without regard to case;
// the short date and time texts of a date-time.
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

// The short date ("yyyy-mm-dd") and time ("hh:nn:ss") texts of a date-time
// (days since 1899-12-30, the time of day as the fraction). Safe on any
// thread.
std::u16string ShortDateText(double DateTime);
std::u16string ShortTimeText(double DateTime);

}  // namespace kvtext
