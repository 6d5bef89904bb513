// Pieces of the SQL texts that catalogue and configuration objects build for
// their definitions (GetCreateSQL, GetAlterSQL and the like): quoted names,
// string literals and version numbers.
#pragma once

#include <cstdint>
#include <string>

#include "engine/catalog/zqbconfigobj.h"
#include "engine/foundation/zqbstring.h"

// A name in double quotes, inner quotes doubled.
inline std::u16string Quoted(const std::u16string& Name) { return QuoteString(Name, u'"'); }
// A string literal in single quotes, inner quotes doubled.
inline std::u16string Literal(const std::u16string& Text) { return QuoteString(Text, u'\''); }
// A literal of a stored expression or description: its SQL text trimmed first.
inline std::u16string TrimmedLiteral(const std::u16string& Text) {
  return QuoteString(TZQBConfigObject::TrimSQL(Text), u'\'');
}
// A version (Currency, ten-thousandths) with at least two decimals: 10000 is
// "1.00".
std::u16string VersionText(int64_t Value);
