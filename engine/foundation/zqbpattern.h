// Matching and naming routines shared by several engine layers: the SQL LIKE
// matcher (by a column's collation), the file-mask matcher of file managers
// and address lists, LIKE prefix detection and extraction for key ranges,
// collation-name parsing, dotted object names, and XML character escapes.
// An EscapeChar of 0 means no escape character. Re-entrant; no shared state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Backtracking matcher with one saved restart point; comparisons go through
// CompareCollatedBuffers with the Collation. An empty pattern matches nothing.
bool MatchLikePattern(uint32_t Collation, std::u16string_view Text, std::u16string_view Pattern,
                      char16_t EscapeChar, char16_t SingleWildcard, char16_t MultiWildcard);
// Only '*' is a wildcard; no locale. An empty mask matches nothing.
bool MatchWildcard(std::u16string_view Text, std::u16string_view Mask, char16_t EscapeChar,
                   bool CaseSensitive);
// True when the pattern is a literal prefix followed by a run of Wildcard.
bool IsLikePrefixPattern(std::u16string_view Pattern, char16_t Wildcard, char16_t EscapeChar);
// Cuts the trailing run of Wildcard, removes escapes, returns the new length.
int32_t ExtractLikePrefix(std::u16string& Pattern, char16_t Wildcard, char16_t EscapeChar);

// Removes "_CI", "_AI", "_KI", "_WI" (any case) and sets the matching flags.
void ParseCollationName(std::u16string_view Name, std::u16string& BaseName, bool& CaseInsensitive,
                        bool& AccentInsensitive, bool& KanaInsensitive, bool& WidthInsensitive);

std::u16string BuildQualifiedName(std::u16string_view DatabaseName, std::u16string_view SchemaName,
                                  std::u16string_view TableName, std::u16string_view ColumnName,
                                  std::u16string_view DefaultSchemaName);
// Up to four '.'-separated parts, aligned to the right (one part = column).
void SplitQualifiedName(std::u16string_view Name, std::u16string& DatabaseName,
                        std::u16string& SchemaName, std::u16string& TableName,
                        std::u16string& ColumnName);

std::u16string EncodeXMLText(std::u16string_view Text);
// Decodes &amp; &apos; &lt; &gt; &quot; once (decoded text is not rescanned).
std::u16string DecodeXMLText(std::u16string_view Text);
