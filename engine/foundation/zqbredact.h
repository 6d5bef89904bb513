// Redaction of secrets in text meant for people: the operand of every
// PASSWORD clause is replaced before SQL text enters a logged-statement list,
// a log event, a trace or an error message. The parser marks the operands
// (the text ranges of its secret clauses) while it reads a statement; the
// units that keep or show text apply those marks with RedactText, so that
// there is one rule for what is secret and one placeholder. Re-entrant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A range of a text: 1-based Pos, Length in UTF-16 code units.
struct TZQBTextRange {
  int32_t Pos = 0;
  int32_t Length = 0;
};

// What replaces a secret.
constexpr const char16_t* ZQB_REDACTED_SECRET = u"'<Password>'";

// Text with every range replaced by Replacement. Ranges may come in any
// order; overlapping ranges and parts beyond the text are clipped.
std::u16string RedactText(const std::u16string& Text, const std::vector<TZQBTextRange>& Ranges,
                          const std::u16string& Replacement = ZQB_REDACTED_SECRET);
