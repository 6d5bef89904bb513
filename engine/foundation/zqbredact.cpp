// Redaction of secrets (see zqbredact.h).
#include "engine/foundation/zqbredact.h"

#include <algorithm>

// Copies the text once from left to right and puts the replacement where a range still covers
// uncopied characters; sorting a copy of the ranges by Pos lets one forward index do this.
std::u16string RedactText(const std::u16string& Text, const std::vector<TZQBTextRange>& Ranges,
                          const std::u16string& Replacement) {
  std::vector<TZQBTextRange> sorted = Ranges;
  std::sort(sorted.begin(), sorted.end(),
            [](const TZQBTextRange& a, const TZQBTextRange& b) { return a.Pos < b.Pos; });
  const int64_t n = static_cast<int64_t>(Text.size());
  std::u16string out;
  int64_t next = 0;  // 0-based index of the first character not yet copied
  for (const TZQBTextRange& r : sorted) {
    // For Pos 1 and 3, both of Length 5, the second range shrinks to indexes 5 to 7 and adds its
    // own replacement.
    const int64_t start = std::max<int64_t>(int64_t(r.Pos) - 1, next);
    const int64_t end = std::min<int64_t>(int64_t(r.Pos) - 1 + std::max(r.Length, 0), n);
    if (start >= end) continue;
    out.append(Text, static_cast<size_t>(next), static_cast<size_t>(start - next));
    out += Replacement;
    next = end;
  }
  out.append(Text, static_cast<size_t>(next), static_cast<size_t>(n - next));
  return out;
}
