// LIKE and wildcard matching, prefix patterns, collation and qualified names,
// XML escapes (see zqbpattern.h).
#include "engine/foundation/zqbpattern.h"

#include <algorithm>

#include "engine/foundation/zqbcharset.h"
#include "engine/foundation/zqbstring.h"

namespace {

// Matches text against patterns and takes apart or builds names and XML text, with no state kept
// between calls. Both matchers walk text and pattern together and, on a mismatch, go back to the
// last multi-character wildcard met and let it swallow one more character. IsLikePrefixPattern
// answers whether a pattern is a plain prefix, and ExtractLikePrefix cuts a pattern down to its
// prefix in place. SplitQualifiedName takes dotted names apart from the right, the reverse of
// BuildQualifiedName, and DecodeXMLText turns the entities of EncodeXMLText back into characters.
bool SameUnits(uint32_t Collation, const char16_t* Text, const char16_t* Pattern, size_t Count) {
  return CompareCollatedBuffers(Collation, Text, int32_t(Count), Pattern, int32_t(Count), 0,
                                false) == 0;
}

bool SameWildcardChar(char16_t A, char16_t B, bool CaseSensitive) {
  // One-character CompareCaseSensitive / CompareIgnoreCase.
  return CaseSensitive ? A == B : UpperCaseTable[A] == UpperCaseTable[B];
}

}  // namespace

bool MatchLikePattern(uint32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                      char16_t EscapeChar, char16_t SingleWildcard, char16_t MultiWildcard) {
  const size_t tlen = Text.size();
  const size_t plen = Pattern.size();
  // An empty pattern matches the empty text only (the walk below never
  // reaches a match without a pattern character).
  if (plen == 0) return tlen == 0;
  size_t tp = 0;
  size_t pp = 0;
  for (;;) {
    // Each round of the outer loop is one attempt. It forgets the old restart point, but a retry
    // begins on the wildcard itself, which saves a new point one text character further on. With
    // text "abcb" and pattern "%b", the attempts start at 0, 1, 2 and 3, and the last one matches.
    bool result = false;
    bool saved = false;
    size_t restartText = 0;
    size_t restartPattern = 0;
    while (pp < plen) {
      const char16_t c = Pattern[pp];
      const bool last = pp + 1 == plen;
      // This test must come before the end-of-text test below, because a trailing multi-wildcard
      // also matches nothing: "abc" fits "abc%".
      if (c == MultiWildcard && last) {
        result = true;
        break;
      }
      // A run of multi-wildcards acts as one. Reading pp + 1 stays in range since the test above
      // has already taken the last character.
      if (c == MultiWildcard && Pattern[pp + 1] == MultiWildcard) {
        ++pp;
        continue;
      }
      if (c == SingleWildcard && last && tp < tlen) {
        // A final single wildcard needs exactly one character left; with more left, the attempt
        // fails and an earlier multi-wildcard may still absorb the surplus.
        result = tlen - tp == 1;
        break;
      }
      // Leaving here before a wildcard can be saved is what ends the retries: once the restart
      // reaches the end of the text, saved stays false and the outer loop returns.
      if (tp >= tlen) break;
      // The wildcard tests come first, so an EscapeChar equal to a wildcard acts as the wildcard.
      // With '!' as escape, pattern "50!%" matches the text "50%" and nothing longer.
      if (EscapeChar != 0 && c == EscapeChar && !last) {
        if (!SameUnits(Collation, &Text[tp], &Pattern[pp + 1], 1)) break;
        tp += 1;
        pp += 2;
        if (tp == tlen && pp == plen) {
          result = true;
          break;
        }
        continue;
      }
      if (c == MultiWildcard) {
        // One restart point is enough: a later multi-wildcard can absorb whatever an earlier one
        // could have taken, so the newest replaces the older.
        saved = true;
        restartText = tp + 1;
        restartPattern = pp;
        ++pp;
        continue;
      }
      if (c == SingleWildcard) {
        ++tp;
        ++pp;
        continue;
      }
      // A literal run; c itself belongs to it (an EscapeChar here is the
      // last pattern character and stands for itself).
      size_t end = pp + 1;
      while (end < plen && !(EscapeChar != 0 && Pattern[end] == EscapeChar) &&
             Pattern[end] != MultiWildcard && Pattern[end] != SingleWildcard)
        ++end;
      // A run longer than the remaining text is compared as far as the text goes. That leaves pp
      // inside the run and tp at the end, so the next round stops without a match.
      const size_t n = std::min(end - pp, tlen - tp);
      if (!SameUnits(Collation, &Text[tp], &Pattern[pp], n)) break;
      tp += n;
      pp += n;
      if (tp == tlen && pp == plen) {
        result = true;
        break;
      }
    }
    // Pattern used up with text left over also ends here with result false, and is retried if a
    // wildcard was met.
    if (result || !saved) return result;
    tp = restartText;
    pp = restartPattern;
  }
}

bool MatchWildcard(std::u16string_view Text, std::u16string_view Mask, char16_t EscapeChar,
                   bool CaseSensitive) {
  const size_t tlen = Text.size();
  const size_t mlen = Mask.size();
  size_t tp = 0;
  size_t mp = 0;
  // Same restart scheme as MatchLikePattern, but character by character. For mask "*.txt" and text
  // "a.b.txt", the try at the first dot fails on 'b', and the one at the second dot succeeds.
  for (;;) {
    bool result = false;
    bool saved = false;
    size_t restartText = 0;
    size_t restartMask = 0;
    while (mp < mlen) {
      const char16_t c = Mask[mp];
      const bool last = mp + 1 == mlen;
      if (c == u'*' && last) {
        result = true;
        break;
      }
      if (c == u'*' && Mask[mp + 1] == u'*') {
        ++mp;
        continue;
      }
      if (tp >= tlen) break;
      if (EscapeChar != 0 && c == EscapeChar && !last) {
        if (!SameWildcardChar(Text[tp], Mask[mp + 1], CaseSensitive)) break;
        tp += 1;
        mp += 2;
      } else if (c == u'*') {
        saved = true;
        restartText = tp + 1;
        restartMask = mp;
        ++mp;
        continue;
      } else {
        if (!SameWildcardChar(Text[tp], c, CaseSensitive)) break;
        ++tp;
        ++mp;
      }
      // Reached after an escaped or a plain character; a star skips it by continue. An escape in
      // last place was compared as a plain character.
      if (tp == tlen && mp == mlen) {
        result = true;
        break;
      }
    }
    if (result || !saved) return result;
    tp = restartText;
    mp = restartMask;
  }
}

bool IsLikePrefixPattern(std::u16string_view Pattern, char16_t Wildcard, char16_t EscapeChar) {
  if (Pattern.empty() || Pattern.back() != Wildcard) return false;
  // Walks back over the trailing run to the character before it. "abc%%" stops at 'c' and is a
  // prefix pattern; "a%b%" fails because a wildcard remains in "a%b". A pattern of wildcards alone
  // leaves the loop and counts as an empty prefix.
  for (size_t i = Pattern.size() - 1; i > 0; --i) {
    const char16_t c = Pattern[i - 1];
    if (c == Wildcard) continue;
    // An escape here makes the first wildcard of the run a literal, so the pattern is refused.
    if (EscapeChar != 0 && c == EscapeChar) return false;
    return Pattern.substr(0, i).find(Wildcard) == std::u16string_view::npos;
  }
  return true;
}

int32_t ExtractLikePrefix(std::u16string& Pattern, char16_t Wildcard, char16_t EscapeChar) {
  // Without a trailing wildcard the result is 0 and Pattern keeps its escapes.
  if (Pattern.empty() || Pattern.back() != Wildcard) return 0;
  const bool escapes = EscapeChar != 0;
  // i is the number of characters not yet walked over (the walk goes back).
  size_t i = Pattern.size();
  while (i > 0 && Pattern[i - 1] == Wildcard) {
    // With '!' as escape, "ab!%%" first loses its last '%', then the '!', and ends as "ab%" with
    // length 3.
    if (escapes && i >= 2 && Pattern[i - 2] == EscapeChar) {
      Pattern.erase(i - 2, 1);  // the wildcard stays as a literal
      i -= 2;
    } else {
      Pattern.erase(i - 1, 1);
      i -= 1;
    }
  }
  // Removes the escapes in front of the run. Going backwards, an erase shifts only characters
  // already walked over, so i stays valid.
  while (i > 0) {
    if (escapes && i >= 2 && Pattern[i - 2] == EscapeChar) {
      Pattern.erase(i - 2, 1);
      i -= 2;
    } else {
      i -= 1;
    }
  }
  return int32_t(Pattern.size());
}

void ParseCollationName(std::u16string_view Name, std::u16string& BaseName, bool& CaseInsensitive,
                        bool& AccentInsensitive, bool& KanaInsensitive, bool& WidthInsensitive) {
  BaseName.assign(Name);
  struct Suffix {
    std::u16string_view Text;
    bool* Flag;
  };
  const Suffix suffixes[] = {{u"_CI", &CaseInsensitive},
                             {u"_AI", &AccentInsensitive},
                             {u"_KI", &KanaInsensitive},
                             {u"_WI", &WidthInsensitive}};
  // Every flag is set to true or false here, so callers need not preset them. Each round searches
  // the name as shortened by the rounds before; the upper-cased copy serves the search alone, and
  // the base name keeps its case.
  for (const Suffix& s : suffixes) {
    *s.Flag = TextPos(s.Text, UpperCaseString(BaseName)) > 0;
    if (*s.Flag) BaseName = ReplaceText(BaseName, s.Text, u"", true);
  }
}

std::u16string BuildQualifiedName(std::u16string_view DatabaseName, std::u16string_view SchemaName,
                                  std::u16string_view TableName, std::u16string_view ColumnName,
                                  std::u16string_view DefaultSchemaName) {
  std::u16string result;
  // With a database the schema must be written too, or the parts would shift: database "Db", table
  // "T", column "C" and default "Def" give "Db.Def.T.C". Without a database, a schema equal to the
  // default is left out.
  if (!DatabaseName.empty()) {
    AppendWithSeparator(DatabaseName, result, u".");
    AppendWithSeparator(SchemaName.empty() ? DefaultSchemaName : SchemaName, result, u".");
  } else if (!SchemaName.empty() && !EqualsIgnoreCase(SchemaName, DefaultSchemaName)) {
    AppendWithSeparator(SchemaName, result, u".");
  }
  AppendWithSeparator(TableName, result, u".");
  AppendWithSeparator(ColumnName, result, u".");
  return result;
}

void SplitQualifiedName(std::u16string_view Name, std::u16string& DatabaseName,
                        std::u16string& SchemaName, std::u16string& TableName,
                        std::u16string& ColumnName) {
  std::u16string* parts[4] = {&DatabaseName, &SchemaName, &TableName, &ColumnName};
  // The outputs are cleared before Name is copied, so Name must not view any of them, and the four
  // must be distinct strings.
  for (std::u16string* part : parts) part->clear();
  std::u16string rest(Name);
  int count = 0;
  while (!rest.empty() && count < 4) *parts[count++] = ExtractToken(rest, u".");
  // Align to the right: the last part taken is always the column.
  const int shift = 4 - count;
  if (shift > 0 && count > 0) {
    // Moves from the highest index down so that no part is overwritten before it has moved. "a.b"
    // has shift 2: "b" goes to the column, then "a" to the table, and the other two stay empty.
    for (int i = count - 1; i >= 0; --i) {
      *parts[i + shift] = std::move(*parts[i]);
      parts[i]->clear();
    }
  }
}

std::u16string EncodeXMLText(std::u16string_view Text) {
  std::u16string result;
  result.reserve(Text.size());
  // One pass over the source, so the '&' of an inserted entity is not encoded again, while text
  // that already holds "&amp;" becomes "&amp;amp;".
  for (char16_t c : Text) {
    switch (c) {
      case u'"':
        result.append(u"&quot;");
        break;
      case u'&':
        result.append(u"&amp;");
        break;
      case u'\'':
        result.append(u"&apos;");
        break;
      case u'<':
        result.append(u"&lt;");
        break;
      case u'>':
        result.append(u"&gt;");
        break;
      default:
        result.push_back(c);
    }
  }
  return result;
}

std::u16string DecodeXMLText(std::u16string_view Text) {
  struct Entity {
    std::u16string_view Letters;  // after the '&'
    size_t Length;                // of the whole entity, ';' included
    char16_t Char;
  };
  static constexpr Entity kEntities[] = {{u"amp", 5, u'&'},
                                         {u"apos", 6, u'\''},
                                         {u"lt", 4, u'<'},
                                         {u"gt", 4, u'>'},
                                         {u"quot", 6, u'"'}};
  std::u16string result;
  result.reserve(Text.size());
  size_t i = 0;
  while (i < Text.size()) {
    const char16_t c = Text[i];
    if (c == u'&') {
      const std::u16string_view after = Text.substr(i + 1);
      const Entity* found = nullptr;
      for (const Entity& e : kEntities)
        if (after.substr(0, e.Letters.size()) == e.Letters) {
          found = &e;
          break;
        }
      if (found != nullptr) {
        // The ';' is taken without being checked.
        result.push_back(found->Char);
        // The limit keeps i within the text when it ends early: for "&lt" at the end, i moves by 3
        // and not by 4.
        i += std::min(found->Length, Text.size() - i);
        continue;
      }
    }
    // An '&' that starts none of the five entities is copied as it is, and so is what follows it.
    result.push_back(c);
    ++i;
  }
  return result;
}
