// Locale services of the platform: collation and linguistic case mapping of a
// locale identifier (LCID: language in bits 0-15, sort in bits 16-19) through
// ICU, and code-page conversion. The system's locale table (identifier,
// abbreviated language name, display name, ANSI code page, ICU locale) is the
// engine's locale database; the engine's locale list (engine/foundation/zqbenv) is
// enumerated from it. Collators are opened once per (locale, case and accent
// flags), kept for the process and safe to use from several threads.
#pragma once

#include <cstdint>
#include <span>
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

// One locale of the system's table. All texts are ASCII.
struct TZQBSystemLocale {
  uint32_t ID;             // locale identifier (LCID)
  const char* ShortName;   // abbreviated language name, e.g. "ENU"
  const char* Name;        // language display name, e.g. "English (United States)"
  uint32_t AnsiCodePage;   // default ANSI code page; 0 for Unicode-only locales
  const char* IcuName;     // ICU locale, e.g. "en_US"
};

// The locales the system enumerates, in enumeration order (language
// identifiers only; sort variants such as 66567 are not enumerated).
std::span<const TZQBSystemLocale> SystemLocales();

// The locale with this identifier (enumerated ones and the German phone-book
// sort 66567), nullptr when unknown.
const TZQBSystemLocale* FindSystemLocale(uint32_t Lcid);

// Compares two UTF-16 buffers by the locale (a negative length means the
// buffer is zero-terminated); Result is -1, 0 or 1. Returns
// false when the locale cannot be served (the caller then falls back to the
// binary comparison). Nothing is converted or allocated unless kana or
// width folding is asked for. Where both texts first differ inside runs of
// space, digits and ASCII letters, and the locale's order of those units is
// plain (space, digits, letters alphabetically, case ranked after the
// letter; proved for each collator when it is opened), the runs decide
// without the collator: the result is the collator's own.
bool CompareCollated(uint32_t Lcid, uint32_t Flags, const char16_t* S1, int32_t Length1,
                     const char16_t* S2, int32_t Length2, int32_t& Result);
// The same for two texts of the ANSI code page (kAnsiCodePage), as if each
// had first been converted with MultiByteToWide(0, ...). Lengths are counts
// of bytes (negative: none).
bool CompareCollatedAnsi(uint32_t Lcid, uint32_t Flags, const char* S1, int32_t Length1,
                         const char* S2, int32_t Length2, int32_t& Result);
// The collator alone, without the plain runs (for the tests that prove the
// two agree).
bool CompareByCollator(uint32_t Lcid, uint32_t Flags, const char16_t* S1, int32_t Length1,
                       const char16_t* S2, int32_t Length2, int32_t& Result);
// Whether CompareCollated may decide on plain runs for this locale and flags.
bool ComparesPlainRuns(uint32_t Lcid, uint32_t Flags);
// Whether, beyond that, two texts made only of plain units compare as their
// plain ranks do, unit by unit and the shorter first when one ends, texts
// that differ only in case being equal: CompareCollated then decides every
// pair of such texts without the collator.
bool ComparesPlainTextByRank(uint32_t Lcid, uint32_t Flags);
// The rank of a unit in the plain-run order: 1 space, 2 to 11 the digits,
// 12 to 37 the letters in either case; 0 for every other unit.
constexpr uint8_t PlainRank(uint32_t Unit) {
  if (Unit == ' ') return 1;
  if (Unit >= '0' && Unit <= '9') return uint8_t(2 + Unit - '0');
  if (Unit >= 'a' && Unit <= 'z') return uint8_t(12 + Unit - 'a');
  if (Unit >= 'A' && Unit <= 'Z') return uint8_t(12 + Unit - 'A');
  return 0;
}

// The collator's sort key of a text (after the width and kana folding the
// flags ask for), appended to Key: the keys of two texts compare byte by
// byte, a key that ends first being smaller, as CompareCollated compares
// the texts. A key ends with its only zero byte. Returns false (Key as it
// was) when the locale cannot be served.
bool AppendSortKey(uint32_t Lcid, uint32_t Flags, const char16_t* S, int32_t Length,
                   std::string& Key);
// The same for a text of the ANSI code page, converted as CompareCollatedAnsi
// converts it.
bool AppendAnsiSortKey(uint32_t Lcid, uint32_t Flags, const char* S, int32_t Length,
                       std::string& Key);

// Linguistic upper or lower casing of Text by the locale, into a result of
// the same length as Text. Returns false when the locale cannot be served.
bool MapCase(uint32_t Lcid, bool Upper, std::u16string& Text);

// ICU locale name for an LCID ("en_US", "de_DE@collation=phonebook"), empty
// when unknown.
std::string LocaleNameForLcid(uint32_t Lcid);

// Code pages: 0 stands for the process ANSI code page, fixed at 1252. The
// conversions give an empty result when the code page is unknown; bytes that
// are invalid become U+FFFD, characters the code page lacks become '?'.
constexpr uint32_t kAnsiCodePage = 1252;
bool CodePageSupported(uint32_t CodePage);
std::u16string MultiByteToWide(uint32_t CodePage, std::string_view Bytes);
std::string WideToMultiByte(uint32_t CodePage, std::u16string_view Text);

}  // namespace zqbpl
