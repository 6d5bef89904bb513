// Text at the operating system's edge: the engine keeps UTF-16 text; file
// names, console output and the C library take UTF-8. Conversions never fail:
// unpaired surrogates and malformed UTF-8 become U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zqbpl {

std::string Utf16ToUtf8(std::u16string_view text);
std::u16string Utf8ToUtf16(std::string_view text);

}  // namespace zqbpl
