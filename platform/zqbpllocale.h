// Locale services of the platform: collation and linguistic case mapping of a
// Windows-style locale identifier (LCID) through ICU, and code-page
// conversion. The engine's own table of locale identifiers lives in
// engine/foundation/zqbenv; this layer only maps an identifier to an ICU
// locale and does the work. Collators are cached per (locale, flags) and are
// safe to use from several threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zqbpl {

// Insensitivity flags, as they stand in bits 20..23 of an engine collation.
enum : uint32_t {
  kIgnoreCase = 1u << 0,
  kIgnoreAccent = 1u << 1,
  kIgnoreKana = 1u << 2,
  kIgnoreWidth = 1u << 3,
};

// Compares two UTF-16 buffers by the locale; Result is -1, 0 or 1. Returns
// false when the locale cannot be served (the caller then falls back to the
// binary comparison).
bool CompareCollated(uint32_t Lcid, uint32_t Flags, const char16_t* S1, int32_t Length1,
                     const char16_t* S2, int32_t Length2, int32_t& Result);

// Linguistic upper or lower casing of Text by the locale, into a result of
// the same length as Text. Returns false when the locale cannot be served.
bool MapCase(uint32_t Lcid, bool Upper, std::u16string& Text);

// ICU locale name for an LCID ("en_US", "de_DE@collation=phonebook"), empty
// when unknown.
std::string LocaleNameForLcid(uint32_t Lcid);

// Code pages: 0 stands for the process ANSI code page, fixed at 1252.
std::u16string MultiByteToWide(uint32_t CodePage, std::string_view Bytes);
std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text);

}  // namespace zqbpl
